// What STUN servers and home routers answer. A URL that is followed must lead to the device that answered.
#include "tvq/foundation/result.hpp"
#include "tvq/transport/portmap.hpp"
#include "tvq/transport/stun.hpp"

using namespace tvq;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input{data, size};
  const SocketAddress router{IpAddress::v4(10, 0, 0, 1), 80};

  (void)stun::parse_binding_response(input);
  (void)portmap::parse_pcp_response(input, {});
  (void)portmap::parse_pmp_address(input);
  (void)portmap::parse_pmp_mapping(input, router.ip);
  (void)portmap::parse_external_address(text_of(input), 1);

  for (const Bytes& answer : {to_bytes(input), concat("location: http://10.0.0.1", input)}) {
    if (const auto url = portmap::find_location(answer, router.ip); url && url->host.ip != router.ip) fatal("location");
  }
  const Bytes service =
      concat("<service><serviceType>WANIPConnection</serviceType><controlURL>", input, "</controlURL>");
  // The input is tried as a whole description and as the control URL alone, since the fuzzer would
  // hardly build the surrounding service by itself.
  for (const ByteView description : {input, ByteView{service}}) {
    const auto control = portmap::find_control_url(text_of(description), {router, "/"});
    if (control && control->url.host.ip != router.ip) fatal("control");
    // A mapping request is built only for a URL that passed the host check.
    if (control) (void)portmap::add_mapping_request(*control, router);
  }
  return 0;
}
