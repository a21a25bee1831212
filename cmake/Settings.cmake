# What a distributor may choose with -D.
set(TAVRIN_BOOTSTRAP "" CACHE STRING "Comma-separated nodes at which a new installation joins Tavrin's own DHT")
# Two answer 204, one is a static page, and one is addressed by its IP literal, so that broken name resolution with a
# working internet still counts as online.
set(TAVRIN_CHECK_URLS
  "https://connectivitycheck.gstatic.com/generate_204,https://cp.cloudflare.com/generate_204,https://captive.apple.com/hotspot-detect.html,https://9.9.9.9/"
  CACHE STRING "Comma-separated HTTPS addresses that the page asks to learn whether the internet is there")
set(TAVRIN_MAP_URL "https://www.openstreetmap.org/?mlat={lat}&mlon={lon}#map=16/{lat}/{lon}"
  CACHE STRING "The public map that a location links to")
set(TAVRIN_STORE_URL "" CACHE STRING "Where an invite card sends people to get the phone app; none leaves that line out")
