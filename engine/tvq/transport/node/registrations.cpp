#include "tvq/transport/node/registrations.hpp"

namespace tvq {
namespace {

constexpr Micros unconfirmed_retry = 500ms;
constexpr std::size_t max_cookies = 256;

}  // namespace

void RelayRegistrations::send(Instant now, const SocketAddress& relay, const BindingKey& key) {
  auto& relays = registrations_[key];
  auto [entry, is_new] = relays.try_emplace(relay);
  Registration& registration = entry->second;
  if (is_new) registration.since = now;
  if (registration.confirmed) {
    refreshes_.set({key, relay}, now + config_.registration_refresh);
  } else {
    registration.retry = std::clamp(registration.retry * 2, unconfirmed_retry, config_.registration_refresh);
    refreshes_.set({key, relay}, now + registration.retry);
  }

  if (const auto chain = chains_.find(key); chain != chains_.end()) {
    return out_.send(relay, node::relay_chain_packet(key, chain->second));
  }
  WireWriter request = node::service_header(node::ServiceKind::BindRequest, key);
  if (const auto cookie = cookies_.find(relay); cookie != cookies_.end()) request.raw(cookie->second);
  out_.send(relay, request.take());
}

void RelayRegistrations::set_chain(const BindingKey& key, std::span<const SocketAddress> hops) {
  hops = hops.first(std::min(hops.size(), node::max_chain_hops));
  if (hops.empty()) {
    chains_.erase(key);
  } else {
    chains_[key].assign(hops.begin(), hops.end());
  }
}

void RelayRegistrations::withdraw(const BindingKey& key, const std::optional<SocketAddress>& kept) {
  auto& relays = registrations_[key];
  for (const auto& [relay, registration] : relays) {
    if (relay != kept) refreshes_.erase({key, relay});
  }
  std::erase_if(relays, [&](const auto& entry) { return entry.first != kept; });
  if (relays.empty()) registrations_.erase(key);
}

bool RelayRegistrations::contains(const SocketAddress& relay, const BindingKey& key) const {
  const auto relays = registrations_.find(key);
  return relays != registrations_.end() && relays->second.contains(relay);
}

std::size_t RelayRegistrations::relay_count(const BindingKey& key) const {
  const auto relays = registrations_.find(key);
  return relays == registrations_.end() ? 0 : relays->second.size();
}

std::optional<Instant> RelayRegistrations::unanswered_since(const SocketAddress& relay) const {
  std::optional<Instant> since;
  for (const auto& [key, relays] : registrations_) {
    const auto found = relays.find(relay);
    if (found != relays.end() && !found->second.confirmed)
      since = std::min(since.value_or(found->second.since), found->second.since);
  }
  return since;
}

void RelayRegistrations::on_bind_reply(Instant now, const SocketAddress& relay, const node::Service& service) {
  const BindingKey key = service.binding_key();
  if (!contains(relay, key)) return;
  if (!std::exchange(registrations_[key][relay].confirmed, true)) {
    refreshes_.set({key, relay}, now + config_.registration_refresh);
  }

  WireReader in{service.body};
  const auto observed = in.socket_address();
  if (!observed) return;
  out_.raise(node::RelayRegistered{relay, *observed, key});
  if (const auto cookie = in.fixed<Cookie>()) {
    if (cookies_.size() >= max_cookies) cookies_.clear();
    cookies_[relay] = *cookie;
  }
}

void RelayRegistrations::maintain(Instant now) {
  while (const auto due = refreshes_.pop_due(now)) send(now, due->second, due->first);
}

}  // namespace tvq
