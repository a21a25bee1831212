#pragma once

#include "tvq/client/conversations.hpp"
#include "tvq/groups/group.hpp"
#include "tvq/groups/key_package.hpp"

namespace tvq {

/// The groups that this device is in: their key state, names and membership changes, and their messages.
///
/// Every member sends its group messages and commits to each other member itself, through the outbox, and each
/// recipient acknowledges them under the message's own id.
class Groups {
 public:
  static constexpr std::size_t max_name = 80;
  /// How long an asked contact may take to answer with its key package.
  static constexpr Micros pending_add_time = 600s;
  static constexpr std::size_t max_pending_adds = 4095;

  Groups(Context& context, Contacts& contacts, Delivery& delivery, Outbox& outbox, Conversations& conversations);

  [[nodiscard]] bool is_group(const ConvId& group) const { return groups_.contains(group); }
  [[nodiscard]] std::optional<std::string> group_name(const ConvId& group) const;
  /// Empty when the group is unknown.
  [[nodiscard]] std::vector<IdentityKey> member_keys(const ConvId& group) const;
  /// The member who made the group, while it is still in it.
  [[nodiscard]] std::optional<IdentityKey> creator(const ConvId& group) const;
  [[nodiscard]] std::set<ConvId> left_groups() const;
  [[nodiscard]] bool is_removed_member(const ConvId& group, const IdentityKey& member) const;

  /// Nothing when it cannot be stored.
  [[nodiscard]] std::optional<ConvId> create_group(std::string_view name);
  void leave_group(const ConvId& group);

  /// Asks a contact for a key package; its answer adds it. False for an unknown group or a non-contact.
  bool invite(Instant now, const ConvId& group, const IdentityKey& peer);
  /// False when the member is this device or not in the group.
  [[nodiscard]] bool remove_member(Instant now, const ConvId& group, const IdentityKey& member);
  /// A commit that only renews this device's keys.
  bool refresh(Instant now, const ConvId& group);

  /// Stores it and sends it to the other members. Nothing when that is not possible.
  [[nodiscard]] std::optional<MessageId> send(Instant now, const ConvId& group, ByteView body);

  struct Exported {
    Secret<32> secret;
    std::uint64_t epoch = 0;
  };
  /// A secret of the current epoch for a feature of the group, the same for every member. Nothing for an unknown group.
  [[nodiscard]] std::optional<Exported> exporter(const ConvId& group, ByteView label) const;

  void on_invite(Instant now, const IdentityKey& peer, const msg::GroupInvite& invite);
  void on_key_package(Instant now, const IdentityKey& peer, const msg::KeyPackageReply& reply);
  void on_welcome(Instant now, const IdentityKey& peer, const msg::GroupWelcome& welcome);
  void on_relay(Instant now, const IdentityKey& peer, const msg::GroupRelay& relay);

 private:
  enum class Outcome : std::uint8_t { Known, New, Drop };

  void load();
  bool commit(Instant now, const ConvId& group, std::span<const KeyPackage> adds, std::span<const LeafIndex> removes);
  [[nodiscard]] bool save(const ConvId& group);
  void drop_state(const ConvId& group);
  /// Signs the message for the group and queues it for each recipient under its id.
  void send_signed(const ConvId& group, const MessageId& id, const PeerMessage& message,
                   std::span<const IdentityKey> recipients);
  Outcome on_commit(Instant now, const IdentityKey& author, const msg::GroupCommit& commit);
  Outcome on_payload(Instant now, const IdentityKey& author, const msg::GroupPayload& payload);
  void mark_removed(const ConvId& group, const IdentityKey& member);
  [[nodiscard]] bool is_pending_add(Instant now, const ConvId& group, const IdentityKey& peer) const;

  Context& context_;
  Contacts& contacts_;
  Delivery& delivery_;
  Outbox& outbox_;
  Conversations& conversations_;

  std::map<ConvId, Group> groups_;
  std::map<ConvId, std::string> names_;
  /// The secrets of the key packages that we offered, until their welcome comes.
  std::map<ConvId, KeyPackageSecrets> key_packages_;
  std::map<std::pair<ConvId, IdentityKey>, Instant> pending_adds_;
};

}  // namespace tvq
