#pragma once

#include "tvq/transport/mailbox/store.hpp"
#include "tvq/transport/node/budget.hpp"
#include "tvq/transport/node/output.hpp"

namespace tvq {

/// Carries out a request whose cookie has been checked, and returns the answer if it gets one.
[[nodiscard]] std::optional<MailboxMessage> mailbox_serve(MailboxMessage request, MailboxStore& store, UnixSeconds now,
                                                          const std::optional<IpAddress>& source,
                                                          const WakeHook& wake = {});

/// The door to a node's mailboxes: the relay budget, a limit for each source, and address cookies.
class MailboxService {
 public:
  static constexpr std::uint32_t max_requests_per_hour = 2000;

  MailboxService(NodeOutput& out, AddressCookies& cookies, RelayBudget& budget)
      : out_(out), cookies_(cookies), budget_(budget) {}

  void on_request(Instant now, const SocketAddress& from, const node::Service& service);

  [[nodiscard]] MailboxStore& store() { return store_; }

 private:
  [[nodiscard]] bool lacks_cookie(Instant now, const SocketAddress& from, const MailboxMessage& request);

  NodeOutput& out_;
  AddressCookies& cookies_;
  RelayBudget& budget_;
  MailboxStore store_;
  PerSource<std::uint32_t> requests_{1h};
};

}  // namespace tvq
