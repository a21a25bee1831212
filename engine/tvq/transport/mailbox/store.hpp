#pragma once

#include <functional>

#include "tvq/foundation/ordered_index.hpp"
#include "tvq/transport/mailbox/message.hpp"
#include "tvq/transport/per_source.hpp"

namespace tvq {

/// Told a mailbox's wake target when mail has arrived. May be empty.
using WakeHook = std::function<void(ByteView target)>;

/// The sealed items that a relay keeps, in memory, for peers that are offline.
class MailboxStore {
 public:
  static constexpr std::size_t default_budget = 256 << 20;
  static constexpr std::size_t max_mailboxes = 50'000;
  static constexpr std::size_t max_items = 1000;
  static constexpr std::size_t max_mailbox_bytes = 8 << 20;
  static constexpr std::size_t max_source_bytes = 128 << 20;  ///< In an hour.
  static constexpr std::size_t max_source_mailboxes = 2048;   ///< Created in an hour.
  static constexpr Micros max_lifetime = 30 * 24h;

  /// The most bytes of mail to hold; 0 stands for the default.
  void set_budget(std::size_t bytes) { budget_ = bytes == 0 ? default_budget : bytes; }

  /// Makes room at the cost of other mail if need be, but a deposit that is not stored displaces nothing.
  DepositStatus accept(UnixSeconds now, const std::optional<IpAddress>& source, const MailboxId& id, MailboxItem item,
                       const WakeHook& wake = {});

  /// The oldest items, up to `limit` of them and up to `room` bytes as encoded. One that alone exceeds `room` is
  /// passed over, so that it does not hold up the rest.
  [[nodiscard]] std::vector<MailboxItem> list_items(UnixSeconds now, const MailboxId& id, std::size_t limit,
                                                    std::size_t room = SIZE_MAX);

  void delete_items(const MailboxId& id, std::vector<MailboxItemId> ids);
  void set_wake_target(UnixSeconds now, const MailboxId& id, Bytes target);

  /// Drops expired items, lapsed wake targets and the mailboxes that they leave empty.
  void purge(UnixSeconds now);

  [[nodiscard]] std::size_t mailbox_count() const { return mailboxes_.size(); }
  [[nodiscard]] std::size_t total_bytes() const { return total_; }

 private:
  struct Mailbox {
    std::vector<MailboxItem> items;
    std::size_t bytes = 0;
    std::optional<Bytes> wake_target;
    UnixSeconds wake_lapse;
    UnixSeconds next_wake;
    UnixSeconds created;
    std::optional<IpAddress> creator;
  };

  struct SourceUsage {
    std::size_t mailboxes = 0;
    std::size_t bytes = 0;
  };

  [[nodiscard]] bool fits(const Mailbox* mailbox, std::size_t bytes) const;
  void append_item(UnixSeconds now, const std::optional<IpAddress>& source, const MailboxId& id, MailboxItem item,
                   const WakeHook& wake);
  [[nodiscard]] bool make_room(UnixSeconds now, bool new_mailbox, std::size_t bytes);
  [[nodiscard]] std::optional<MailboxId> trim_victim(UnixSeconds now, const std::optional<MailboxId>& spared) const;
  void trim(const MailboxId& id, std::size_t bytes);
  void evict_mailbox(const MailboxId& id);
  /// After any change to a mailbox: updates the totals and indexes, and removes it if nothing is left in it.
  void settle(const MailboxId& id);

  std::map<MailboxId, Mailbox> mailboxes_;
  OrderedIndex<MailboxId, std::size_t> by_size_;
  OrderedIndex<MailboxId, UnixSeconds> by_next_expiry_;
  /// Those with at most one item, by creation time.
  OrderedIndex<MailboxId, UnixSeconds> evictable_;
  PerSource<SourceUsage> sources_{1h};
  /// From then on no source is heavy, and none needs looking for.
  UnixSeconds heavy_until_;
  std::size_t total_ = 0;
  std::size_t budget_ = default_budget;
};

}  // namespace tvq
