/*
 * Keeps deposits and fetches going until a relay answers or the attempts run out. A request is
 * admitted by start, sent and given its next retry by attempt, and ended through finish by
 * on_answer or tick. Its entries in pending_ and subjects_ must go together, or the same request
 * could not start again.
 */
#include "tvq/client/detours/mailbox_requests.hpp"

namespace tvq {
namespace {

constexpr Micros first_retry = 1s;
constexpr Micros longest_retry = 32s;
constexpr std::size_t max_relays = 1024;

}  // namespace

// A fetch has no item id, so one fetch and several deposits may run for a mailbox at one relay,
// but no two alike.
MailboxRequests::Subject MailboxRequests::subject_of(const MailboxRequest& request) {
  return {request.relay, request.keys.id, request.item ? std::optional{request.item->id} : std::nullopt};
}

MailboxRequests::Relay& MailboxRequests::relay(const SocketAddress& address) {
  // Clearing loses only cookies and clock offsets, which relays can supply again, but it ends any
  // reference from an earlier call.
  if (relays_.size() >= max_relays && !relays_.contains(address)) relays_.clear();
  return relays_[address];
}

bool MailboxRequests::start(Instant now, MailboxRequest request) {
  // Room is tested first, since a subject inserted for a request that is then refused would block
  // later ones like it.
  if (pending_.size() >= max_pending || !subjects_.insert(subject_of(request)).second) return false;
  const auto id = context_.random.draw<MailboxRequestId>();
  pending_.emplace(id, Pending{std::move(request)});
  attempt(now, id);
  return true;
}

void MailboxRequests::attempt(Instant now, const MailboxRequestId& id) {
  Pending& request = pending_.at(id);
  // A count of 0 gives a wait of 1 s, 3 gives 8 s, and 5 or more gives 32 s.
  retries_.set(id, now + std::min(first_retry * (1 << request.attempts++), longest_retry));
  send(now, id, request);
}

void MailboxRequests::send(Instant now, const MailboxRequestId& id, const MailboxRequest& request) {
  if (!allowed()) return;
  const Relay& known = relay(request.relay);
  if (request.item) {
    return context_.node.send_mailbox_fetch(request.relay, id,
                                            mailbox::Deposit{request.keys.id, *request.item, known.cookie});
  }
  auto fetch = mailbox::Fetch::sign(request.keys.signer, unix_seconds(now + known.clock_offset), page_size);
  fetch.cookie = known.cookie.value_or(Cookie{});
  context_.node.send_mailbox_fetch(request.relay, id, fetch);
}

void MailboxRequests::send_delete(Instant now, const MailboxRequest& fetch, std::vector<MailboxItemId> ids) {
  if (!allowed()) return;
  const UnixSeconds time = unix_seconds(now + relay(fetch.relay).clock_offset);
  // The fresh id is not in pending_, so a delete is not retried and on_answer ignores its answer.
  context_.node.send_mailbox_fetch(fetch.relay, context_.random.draw<MailboxRequestId>(),
                                   mailbox::Delete::sign(fetch.keys.signer, time, std::move(ids)));
}

MailboxRequest MailboxRequests::finish(const MailboxRequestId& id) {
  // The id must be pending, because extracting an unknown one gives an empty node with nothing to
  // move from.
  MailboxRequest request = std::move(pending_.extract(id).mapped());
  subjects_.erase(subject_of(request));
  retries_.erase(id);
  return request;
}

std::optional<MailboxRequest> MailboxRequests::on_answer(Instant now, const node::MailboxAnswer& answer) {
  const auto found = pending_.find(answer.request);
  if (found == pending_.end() || found->second.relay != answer.relay) return std::nullopt;
  Pending& request = found->second;

  // Each of the two corrections earns one repeat at once, so that a relay cannot keep us sending.
  if (const auto* offer = std::get_if<mailbox::CookieOffer>(&answer.message)) {
    relay(request.relay).cookie = offer->cookie;
    // Calling send rather than attempt leaves the attempt count and the retry timer as they were.
    if (!std::exchange(request.got_cookie, true)) send(now, answer.request, request);
  } else if (const auto* clock = std::get_if<mailbox::RelayTime>(&answer.message); clock && !request.item) {
    // If the relay says 1060 s and we say 1000 s, the offset is 60 s, and the repeat is signed
    // with the relay's time.
    const Micros offset = clock->time.instant() - unix_seconds(now).instant();
    if (std::chrono::abs(offset) > max_clock_offset) return std::nullopt;
    relay(request.relay).clock_offset = offset;
    if (!std::exchange(request.got_time, true)) send(now, answer.request, request);
  } else if (request.item ? std::holds_alternative<mailbox::DepositResult>(answer.message)
                          : std::holds_alternative<mailbox::Items>(answer.message)) {
    return finish(answer.request);
  }
  return std::nullopt;
}

void MailboxRequests::tick(Instant now) {
  while (const auto id = retries_.pop_due(now)) {
    if (pending_.at(*id).attempts < max_attempts) {
      attempt(now, *id);
    } else {
      // Giving up frees the subject, so the same request may be started again.
      finish(*id);
    }
  }
}

}  // namespace tvq
