#pragma once

#include "tvq/client/addresses.hpp"

namespace tvq {

/// One deposit or fetch at one relay.
struct MailboxRequest {
  SocketAddress relay;
  IdentityKey contact;
  MailboxKeys keys;
  /// What to deposit. Without it, this is a fetch.
  std::optional<MailboxItem> item;
  /// The outbox entry that a deposit is for.
  std::optional<MessageId> marker;
  /// The week of a fetch, and how many pages have come before it.
  std::uint64_t epoch = 0;
  std::uint32_t page = 0;
};

/// Sends requests to mailbox relays until they are answered, and sees to the cookie and the clock of each relay.
class MailboxRequests {
 public:
  static constexpr std::uint16_t page_size = 4;
  static constexpr std::uint32_t max_attempts = 8;
  static constexpr std::size_t max_pending = 8192;
  static constexpr Micros max_clock_offset = 30 * 24h;

  MailboxRequests(Context& context, const Protect& protect) : context_(context), protect_(protect) {}

  /// Not while that would show relays an address that nobody is to see.
  [[nodiscard]] bool allowed() const { return protect_.public_probe_allowed() || context_.node.forward_relay(); }

  /// False when the same request is under way, or too many others are.
  bool start(Instant now, MailboxRequest request);
  /// Not answered, and so not repeated.
  void send_delete(Instant now, const MailboxRequest& fetch, std::vector<MailboxItemId> ids);

  /// The request that the answer ends, if it is a `DepositResult` to a deposit or `Items` to a fetch.
  [[nodiscard]] std::optional<MailboxRequest> on_answer(Instant now, const node::MailboxAnswer& answer);

  void tick(Instant now);
  [[nodiscard]] Deadline next_deadline() const { return retries_.least(); }

 private:
  struct Pending : MailboxRequest {
    std::uint32_t attempts = 0;
    bool got_cookie = false;
    bool got_time = false;
  };

  struct Relay {
    std::optional<Cookie> cookie;
    Micros clock_offset{};
  };

  using Subject = std::tuple<SocketAddress, MailboxId, std::optional<MailboxItemId>>;

  [[nodiscard]] static Subject subject_of(const MailboxRequest& request);
  [[nodiscard]] Relay& relay(const SocketAddress& address);
  void attempt(Instant now, const MailboxRequestId& id);
  void send(Instant now, const MailboxRequestId& id, const MailboxRequest& request);
  MailboxRequest finish(const MailboxRequestId& id);

  Context& context_;
  const Protect& protect_;
  std::map<MailboxRequestId, Pending> pending_;
  std::set<Subject> subjects_;
  DeadlineQueue<MailboxRequestId> retries_;
  std::map<SocketAddress, Relay> relays_;
};

}  // namespace tvq
