#pragma once

#include "tvq/client/files.hpp"
#include "tvq/client/groups.hpp"
#include "tvq/client/invites/account_invite.hpp"
#include "tvq/client/invites/lobby.hpp"
#include "tvq/client/invites/redemptions.hpp"
#include "tvq/client/invites/short_codes.hpp"
#include "tvq/client/meta.hpp"
#include "tvq/client/routes/last_routes.hpp"
#include "tvq/client/routes/mainline.hpp"
#include "tvq/storage/backup_file.hpp"

namespace tvq {

/// One whole engine, without any I/O but its store's.
///
/// It is a record of members. Each owns its state, loads it when it is constructed, and calls only members above it.
/// What one member can do alone is asked of that member; the functions here are those that span several.
///
/// Its owner calls `start` once, feeds it datagrams, calls `tick` at `next_wakeup`, and after any call takes
/// `poll_transmit` and `context.events` until they run out.
class Client {
 public:
  /// Saved records that cannot be read are skipped. It fails only when a new identity cannot be stored.
  /// `random` must outlive the client.
  [[nodiscard]] static IoResult<std::unique_ptr<Client>> open(std::unique_ptr<KvStore> store, ClientConfig config,
                                                              RandomSource& random);

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Context context;
  Meta meta{*context.store};
  Account account{context};
  Contacts contacts{context, account};
  Protect protect{context, account, contacts};
  Addresses addresses{context, protect};
  Sessions sessions{context, addresses};
  OnionRouting onion{context, contacts, sessions};
  Mailboxes mailboxes{context, contacts, protect, addresses};
  Delivery delivery{context, contacts, sessions, onion, mailboxes};
  Outbox outbox{context, delivery};
  Files files{context, sessions, delivery};
  Conversations conversations{context, account, contacts, sessions, delivery, outbox};
  Groups groups{context, account, contacts, delivery, outbox, conversations};

  ConnectLog progress{context};
  LastRoutes last_routes{context, contacts, sessions};
  Neighbours neighbours{context, account, contacts, protect, addresses, sessions, progress};
  Routes routes{context, contacts, protect, addresses, sessions, progress, neighbours};
  Rendezvous rendezvous{context, contacts, protect, addresses, sessions, progress, neighbours, routes};
  Mainline mainline{context, protect, addresses, rendezvous};

  Invites invites{context, account, protect, addresses, conversations, routes, rendezvous};
  Lobby lobby{context, contacts, sessions, conversations, invites};
  Redemptions redemptions{context, progress, neighbours, routes, rendezvous};
  AccountInvite account_invite{context, account, rendezvous};
  ShortCodes short_codes{context, progress, invites, redemptions};

  [[nodiscard]] const IdentityKey& own_key() const { return context.own_key(); }

  // Driving the client (client.cpp).

  /// Opens the stored invites and joins the DHT. `context.network.local_addresses` must be known by then.
  void start(Instant now);
  void tick(Instant now);
  /// The first deadline that `tick` will serve.
  [[nodiscard]] Deadline next_wakeup() const;

  void handle_datagram(Instant now, const SocketAddress& from, ByteView datagram);
  [[nodiscard]] std::optional<Transmit> poll_transmit(Instant now);

  /// The slow housekeeping, if it is due.
  void maintain(Instant now);

  // The device (device.cpp).

  void on_network_changed(Instant now);
  void set_power_state(bool charging, bool unmetered, bool saver);
  void set_screen_and_battery(Instant now, bool screen_off, bool battery_low);
  void set_foreground(Instant now, bool foreground);

  /// One line of key=value pairs.
  [[nodiscard]] std::string status_report(Instant now) const;

  // People (people.cpp).

  /// Nothing, and nothing is left behind, when the message may not be sent or cannot be stored.
  [[nodiscard]] std::optional<MessageId> send_message(Instant now, const ConvId& conv, ByteView body);

  IoResult<> set_profile_name(std::string_view name);
  /// Our contact check, name, relay and device list, and our addresses if the peer may see them.
  void send_contact_hello(const IdentityKey& peer);

  /// Makes the peer a contact, or gives a contact a new secret. False when that cannot be stored.
  [[nodiscard]] bool add_contact(Instant now, const IdentityKey& peer, const Secret<32>& secret);
  /// Its conversation stays. False when the peer was no contact.
  bool delete_contact(const IdentityKey& peer);
  /// Cuts off a contact whose account has withdrawn it.
  void revoke_contact_key(const IdentityKey& peer);
  void set_blocked(Instant now, const IdentityKey& peer, bool on);
  /// Accepts a contact request.
  void clear_request(const IdentityKey& peer);
  /// Tells a verified contact so, now or at its next session. False when it is not verified, or blocked.
  bool confirm_verification(const IdentityKey& peer);

  /// Lets a waiting joiner in. False when they were not waiting, or cannot be stored.
  bool lobby_approve(Instant now, const IdentityKey& joiner);

  // The devices of our account (own_devices.cpp).

  /// A device has come with our link invite. It waits to be approved or refused, or for its time lock to pass.
  void on_link_request(Instant now, const IdentityKey& device);
  /// False when the device is not waiting here.
  bool approve_device(Instant now, const IdentityKey& device, bool approve);
  /// Adds the waiting devices that have been approved or whose time lock has passed.
  void admit_linked_devices(Instant now);
  /// False when this device holds no root, or cannot revoke that device.
  bool revoke_device(Instant now, const IdentityKey& device);
  /// For a restore from the Recovery Key. A restored root also opens the half hour in which the other devices of the
  /// account find this one.
  Account::Adoption adopt_account_root(Instant now, const Secret<32>& seed);
  /// Takes a newly signed list of our account and tells every contact; `new_device` learns that it is in.
  void publish_account(Instant now, const DeviceList& list, const std::optional<IdentityKey>& new_device);
  /// Keeps this device's push token, or drops it when empty, and tells those of the devices that are contacts in use.
  void set_push_token(Instant now, ByteView token, std::span<const IdentityKey> devices);
  /// A signed list that a peer sends; `joining` when the peer says that it lets this device in.
  void on_device_list(Instant now, const IdentityKey& sender, DeviceList list, bool joining);

  // What own devices copy to each other (own_history.cpp).

  /// Stores a message of ours in a one-to-one conversation, sends it and copies it to our other devices.
  [[nodiscard]] bool send_direct(Instant now, const ConvId& conv, const MessageId& id, ByteView body);
  /// Copies a new message of a one-to-one conversation to the account's other devices.
  void mirror_message(Instant now, const ConvId& conv, const IdentityKey& counterpart, const MessageEntry& message);
  /// Tells our other devices how far a message of ours has come with a contact.
  void mirror_state(Instant now, const MessageId& id, MessageState state);
  /// For a day, or until a history arrives, the own devices are asked for theirs.
  void set_history_wanted(Instant now);
  [[nodiscard]] bool history_wanted(Instant now) const;
  /// While history is wanted, asks the own devices in session for it, each at most once a minute; `force` wants it
  /// anew and forgets when each was asked. Returns how many were asked.
  std::size_t request_history(Instant now, bool force);
  /// Part of the maintenance: asks again, every half minute, while history is wanted.
  void ask_for_history_if_due(Instant now);
  void on_sync_record(Instant now, const IdentityKey& sender, const msg::SyncRecord& record);
  /// An own device in session is asked into each of our groups that it is not in, and soon asked for history.
  void on_own_device_session(Instant now, const IdentityKey& device);
  struct Imported {
    std::uint64_t chats = 0;
    std::uint64_t messages = 0;
  };
  /// The sender is no active device of our account.
  struct NotOwnDevice {};
  using ImportError = std::variant<NotOwnDevice, BackupError>;
  /// Takes the messages of a history transfer that are not here yet, with the group names and the app's values.
  /// Nothing already stored is replaced.
  std::expected<Imported, ImportError> import_history(const IdentityKey& sender, ByteView file, const Secret<32>& key);

  // IP protection (protection.cpp).

  void set_ip_mode(Instant now, IpMode mode);
  void set_ip_max(Instant now, bool on);
  void set_ip_verified(Instant now, const IdentityKey& peer, bool on);
  void set_ip_consent(Instant now, const IdentityKey& peer, const IpConsent& consent);
  [[nodiscard]] ProtectionState ip_protection_state(const IdentityKey& peer) const;

 private:
  Client(std::unique_ptr<KvStore> store, ClientConfig config, const crypto::SigningKey& identity, RandomSource& random)
      : context(std::move(store), std::move(config), identity, random) {}

  void finish_cut_offs(Instant now);
  /// Through the device of our account that the conversation belongs to; nothing when it belongs to none.
  [[nodiscard]] std::optional<MessageId> send_through_own_device(Instant now, const ConvId& conv, ByteView body);
  void mirror_saved_note(Instant now, const ConvId& conv, const MessageEntry& message);
  /// To every own device but the excluded one, and the one that a message is being sent for.
  void send_to_own_devices(Instant now, const msg::SyncRecord& record, const std::optional<IdentityKey>& excluded);
  void send_for_own_device(Instant now, const IdentityKey& sender, const msg::SyncRecord& record);
  void take_saved_copy(Instant now, const IdentityKey& sender, const msg::SyncRecord& record);
  void apply_state(const IdentityKey& sender, const msg::SyncRecord& record);
  void serve_history(Instant now, const IdentityKey& device);
  void take_history_part(Instant now, const IdentityKey& sender, const msg::SyncRecord& record);
  /// Gives up the transfers whose parts have stopped coming, and says so.
  void drop_stalled_transfers(Instant now);

  struct HistoryTransfer {
    IdentityKey sender;
    IdentityKey key;
    std::vector<std::optional<Bytes>> parts;
    Instant last_part;
  };

  Instant next_status_;
  Deadline next_flush_;
  /// Withdrawn devices of ours, each with the time at which its session is closed.
  std::map<IdentityKey, Instant> cut_offs_;
  std::map<IdentityKey, Instant> history_asked_;
  std::map<IdentityKey, Instant> history_served_;
  std::map<MessageId, HistoryTransfer> history_transfers_;
  /// The own device for which a message is being sent: its copy would only come back to it.
  std::optional<IdentityKey> sending_for_;
  Instant next_history_check_;
};

}  // namespace tvq
