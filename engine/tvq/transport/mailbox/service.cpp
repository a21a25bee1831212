#include "tvq/transport/mailbox/service.hpp"

namespace tvq {
namespace {

using namespace mailbox;

constexpr std::string_view cookie_label = "tvq/mbox-fetch";
constexpr Micros max_clock_difference = 600s;
constexpr std::size_t max_fetched_items = 256;
/// An answer must fit a datagram even after a forward relay has wrapped it.
constexpr std::size_t room_for_items =
    max_datagram_size - node::max_forward_overhead - node::service_header_size - Items::overhead;

bool is_current(const OwnerProof& owner, UnixSeconds now) {
  return owner.time >= now - max_clock_difference && owner.time <= now + max_clock_difference;
}

std::optional<MailboxMessage> serve_fetch(const Fetch& fetch, MailboxStore& store, UnixSeconds now) {
  if (!fetch.verify()) return std::nullopt;
  if (!is_current(fetch.owner, now)) return RelayTime{now};
  const std::size_t limit = std::min<std::size_t>(fetch.max_count, max_fetched_items);
  return Items{store.list_items(now, mailbox_id(fetch.owner.key), limit, room_for_items)};
}

}  // namespace

std::optional<MailboxMessage> mailbox_serve(MailboxMessage request, MailboxStore& store, UnixSeconds now,
                                            const std::optional<IpAddress>& source, const WakeHook& wake) {
  if (auto* deposit = std::get_if<Deposit>(&request)) {
    const MailboxItemId item = deposit->item.id;
    return DepositResult{item, store.accept(now, source, deposit->mailbox, std::move(deposit->item), wake)};
  }
  if (const auto* fetch = std::get_if<Fetch>(&request)) return serve_fetch(*fetch, store, now);

  if (auto* removal = std::get_if<Delete>(&request); removal && is_current(removal->owner, now) && removal->verify()) {
    store.delete_items(mailbox_id(removal->owner.key), std::move(removal->ids));
  }
  if (auto* waker = std::get_if<WakeRegistration>(&request);
      waker && is_current(waker->owner, now) && waker->verify()) {
    store.set_wake_target(now, mailbox_id(waker->owner.key), std::move(waker->target));
  }
  return std::nullopt;
}

void MailboxService::on_request(Instant now, const SocketAddress& from, const node::Service& service) {
  if (!budget_.charge_bytes(now, service.key.size() + service.body.size())) return;
  if (++requests_.at(now, from.ip) > max_requests_per_hour) return;
  auto request = MailboxMessage::decode(service.body);
  if (!request) return;

  const std::optional<MailboxMessage> answer =
      lacks_cookie(now, from, *request) ? CookieOffer{cookies_.make(now, from, cookie_label)}
                                        : mailbox_serve(std::move(*request), store_, unix_seconds(now), from.ip);
  if (answer) out_.send(from, node::service_packet(node::ServiceKind::MailboxRequest, service.key, answer->encode()));
}

bool MailboxService::lacks_cookie(Instant now, const SocketAddress& from, const MailboxMessage& request) {
  const auto is_valid = [&](const Cookie& cookie) { return cookies_.check(now, from, cookie_label, cookie); };
  if (const auto* deposit = std::get_if<Deposit>(&request)) return !deposit->cookie || !is_valid(*deposit->cookie);
  if (const auto* fetch = std::get_if<Fetch>(&request)) return !is_valid(fetch->cookie);
  return false;
}

}  // namespace tvq
