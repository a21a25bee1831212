#pragma once

#include "tvq/client/conversations.hpp"
#include "tvq/groups/group.hpp"
#include "tvq/groups/key_package.hpp"
#include "tvq/groups/policy.hpp"

namespace tvq {

/// The groups that this device is in: their key state, names and membership changes, and their messages.
///
/// Every member sends its group messages and commits to each other member that is its contact, through the outbox,
/// and passes on what is new to it to its own contacts among the members. Each recipient acknowledges a copy under the
/// id that its sender keeps it by: the message's own id, or the forward id of a passed-on copy.
class Groups {
 public:
  static constexpr std::size_t max_name = 80;
  /// Traffic that runs ahead of what this device can read waits here, oldest first, until a commit or a welcome.
  static constexpr std::size_t max_parked = 256;
  static constexpr std::size_t replay_rounds = 4;
  /// The keys that each group's commits have brought in, newest kept.
  static constexpr std::size_t max_initial_members = 4096;
  /// How long an asked contact may take to answer with its key package.
  static constexpr Micros pending_add_time = 600s;
  static constexpr std::size_t max_pending_adds = 4095;
  /// A key package that we offered and that no welcome has used yet is offered again this long after the offer, and
  /// then at this interval.
  static constexpr Micros first_reoffer = 30s;
  static constexpr Micros reoffer_interval = 300s;
  static constexpr std::size_t max_offers = 4096;

  Groups(Context& context, const Account& account, Contacts& contacts, Delivery& delivery, Outbox& outbox,
         Conversations& conversations);

  /// The id under which a member that passes a message on keeps and is answered for its copy.
  [[nodiscard]] static MessageId forward_id(const MessageId& id, const IdentityKey& author);

  [[nodiscard]] bool is_group(const ConvId& group) const { return groups_.contains(group); }
  [[nodiscard]] std::optional<std::string> group_name(const ConvId& group) const;
  /// Empty when the group is unknown.
  [[nodiscard]] std::vector<IdentityKey> member_keys(const ConvId& group) const;
  [[nodiscard]] std::set<ConvId> left_groups() const;
  [[nodiscard]] bool is_removed_member(const ConvId& group, const IdentityKey& member) const;

  /// Nothing when it cannot be stored.
  [[nodiscard]] std::optional<ConvId> create_group(std::string_view name);
  /// Drops the group here only; `leave` tells the others first.
  void leave_group(const ConvId& group);
  /// Leaves, and unless another device of the account stays in the group, tells the others first, so that the creator
  /// or an admin takes this device out.
  void leave(Instant now, const ConvId& group);
  /// Whether a body is the notice of a member that leaves.
  [[nodiscard]] static bool is_leave_notice(ByteView body);

  /// Asks a contact for a key package; its answer adds it. False for an unknown group or a non-contact.
  bool invite(Instant now, const ConvId& group, const IdentityKey& peer);
  /// False when the member is this device or not in the group.
  [[nodiscard]] bool remove_member(Instant now, const ConvId& group, const IdentityKey& member);
  /// A commit that only renews this device's keys.
  bool refresh(Instant now, const ConvId& group);

  // Policy. Only the creator issues one; every member applies the newest to all that is sent and received.

  /// The default policy for an unknown group or one without any.
  [[nodiscard]] GroupPolicy policy(const ConvId& group) const;
  [[nodiscard]] std::optional<IdentityKey> creator(const ConvId& group) const;
  [[nodiscard]] bool is_policy_member(const ConvId& group, const IdentityKey& key) const;
  /// Stores the next version and sends it to the group. False unless this device is the group's creator.
  bool set_policy(Instant now, const ConvId& group, std::vector<IdentityKey> admins, AdminOnly admin_only);
  /// As `set_policy`, keeping the announce flag in force.
  bool update_policy(Instant now, const ConvId& group, std::vector<IdentityKey> admins, bool send, bool info);

  /// Stores it and sends it to the other members. Nothing when that is not possible, or when the policy forbids it.
  [[nodiscard]] std::optional<MessageId> send(Instant now, const ConvId& group, ByteView body);

  struct Exported {
    Secret<32> secret;
    std::uint64_t epoch = 0;
  };
  /// A secret of the current epoch for a feature of the group, the same for every member. Nothing for an unknown group.
  [[nodiscard]] std::optional<Exported> exporter(const ConvId& group, ByteView label) const;

  /// Asks the other devices of our account that are not in the group yet, or only that one of them.
  void invite_own_devices(Instant now, const ConvId& group, const std::optional<IdentityKey>& only = std::nullopt);
  /// Our own devices are in all our groups, those that were approved later too.
  void invite_own_device(Instant now, const IdentityKey& device);
  /// Asks again those whose add is pending and who have just come into session, and our own devices.
  void on_session(Instant now, const IdentityKey& peer);
  void on_invite(Instant now, const IdentityKey& peer, const msg::GroupInvite& invite);
  void on_key_package(Instant now, const IdentityKey& peer, const msg::KeyPackageReply& reply);
  void on_welcome(Instant now, const IdentityKey& peer, const msg::GroupWelcome& welcome);
  void on_relay(Instant now, const IdentityKey& peer, const msg::GroupRelay& relay);

  [[nodiscard]] std::size_t parked() const { return parked_.size(); }

  /// Offers our key package again to those that asked for it, while no welcome has used it.
  void reoffer_key_packages(Instant now);
  /// When the next key package is due to be offered again.
  [[nodiscard]] Deadline next_reoffer() const { return reoffer_due_; }
  [[nodiscard]] std::size_t open_offers() const { return offers_.size(); }

 private:
  /// Known or refused: a receipt only. New: a receipt, and it is passed on. Ahead: parked. Drop: nothing.
  enum class Outcome : std::uint8_t { Known, New, Ahead, Drop };

  /// The commit that opened a group's current epoch.
  struct LastCommit {
    std::uint64_t epoch = 0;
    LeafIndex committer{};
  };

  struct Parked {
    IdentityKey peer;
    Bytes record;
  };

  void load();
  void send_invite(Instant now, const ConvId& group, const IdentityKey& peer);
  /// Answers an invite with our key package for the group, the same one each time until it is used.
  void offer_key_package(Instant now, const ConvId& group, const IdentityKey& peer);
  void send_key_package(Instant now, const ConvId& group, const IdentityKey& peer, const KeyPackageSecrets& secrets);
  void drop_key_package(const ConvId& group);
  /// Keeps the offer so that it is made again until a welcome uses it.
  void note_offer(Instant now, const ConvId& group, const IdentityKey& peer);
  /// Notes that a member is out and stops sending it our messages.
  void forget_member(const ConvId& group, const IdentityKey& member);
  bool commit(Instant now, const ConvId& group, std::span<const KeyPackage> adds, std::span<const LeafIndex> removes);
  [[nodiscard]] bool save(const ConvId& group);
  void drop_state(const ConvId& group);
  /// Signs the message for the group and queues it under its id for each member that is a contact, without sending it
  /// yet. The members it was queued for; nothing when there was somebody to queue it for and it could be queued for
  /// nobody.
  std::optional<std::vector<IdentityKey>> queue_signed(const ConvId& group, const MessageId& id,
                                                       const PeerMessage& message,
                                                       std::span<const IdentityKey> members);
  /// As `queue_signed`, and sends it. False when it could be queued for nobody.
  bool send_signed(Instant now, const ConvId& group, const MessageId& id, const PeerMessage& message,
                   std::span<const IdentityKey> members);
  /// Seals a body for the group and sends it. Nothing when it cannot be sent.
  std::optional<MessageId> send_sealed(Instant now, const ConvId& group, ByteView body, bool keep);
  /// Queues a copy under its forward id for each member that is a contact, but the one it came from and its author.
  void pass_on(Instant now, const MessageId& id, const IdentityKey& author, ByteView record,
               std::span<const IdentityKey> members, const IdentityKey& peer);
  Outcome on_commit(Instant now, const IdentityKey& author, const msg::GroupCommit& commit);
  Outcome apply_commit(Instant now, const ConvId& group, Group from, const Commit& commit, const IdentityKey& author);
  /// Makes `next` the group's state and `from` that of the epoch before. False, and nothing changed, when it cannot be
  /// stored.
  [[nodiscard]] bool advance(const ConvId& group, Group from, Group next, LastCommit last);
  Outcome on_payload(Instant now, const IdentityKey& author, const msg::GroupPayload& payload);
  void park(const IdentityKey& peer, ByteView record);
  void replay_parked(Instant now);
  void mark_removed(const ConvId& group, const IdentityKey& member);
  /// A member said that it leaves: where this device may take it out, it does so after the relay.
  void note_leaving(Instant now, const ConvId& group, const Group& state, const IdentityKey& member);
  /// Takes a member who left off the admins, where this device is the creator. False when nothing changed.
  bool drop_leaving_admin(Instant now, const ConvId& group, const Group& state, const IdentityKey& member);
  /// Commits what `deferred_` holds.
  void commit_deferred(Instant now);
  [[nodiscard]] bool is_pending_add(Instant now, const ConvId& group, const IdentityKey& peer) const;
  /// The member whose commit opened the group's current epoch: for a newcomer, the one who welcomed it.
  [[nodiscard]] bool is_welcomer(const ConvId& group, const IdentityKey& peer) const;

  [[nodiscard]] GroupRules rules(const ConvId& group, const Group& state) const;
  /// Whether a commit by that leaf, removing those, is one that the members accept: the committer and the removed are
  /// members that a commit or welcome brought in, the creator is never removed, and where the policy names admins only
  /// an admin removes anybody, and never another admin. Own commits are held to it too.
  [[nodiscard]] bool may_commit(const ConvId& group, const Group& state, LeafIndex committer,
                                std::span<const LeafIndex> removes) const;
  void note_initial_members(const ConvId& group, std::span<const IdentityKey> keys);
  void send_policy(Instant now, const ConvId& group);
  /// Takes a policy that arrived in the group. False when it is not newer, or not the creator's.
  bool on_policy(const ConvId& group, const IdentityKey& sender, ByteView encoded);

  Context& context_;
  const Account& account_;
  Contacts& contacts_;
  Delivery& delivery_;
  Outbox& outbox_;
  Conversations& conversations_;

  std::map<ConvId, Group> groups_;
  std::map<ConvId, std::string> names_;
  /// The secrets of the key packages that we offered, until their welcome comes.
  std::map<ConvId, KeyPackageSecrets> key_packages_;
  std::map<std::pair<ConvId, IdentityKey>, Instant> pending_adds_;
  struct Offer {
    Instant offered;
    std::optional<Instant> reoffered;
    [[nodiscard]] Instant due() const { return reoffered ? *reoffered + reoffer_interval : offered + first_reoffer; }
  };
  /// The key packages that we offered, by group and asker, and the earliest time that one of them is due.
  std::map<std::pair<ConvId, IdentityKey>, Offer> offers_;
  Deadline reoffer_due_;
  /// The state of the epoch before the current one, for what was sent in it and arrives late.
  std::map<ConvId, Group> bases_;
  std::map<ConvId, LastCommit> last_;
  std::map<ConvId, std::vector<IdentityKey>> initial_;
  std::map<ConvId, GroupPolicy> policies_;
  std::deque<Parked> parked_;
  bool replaying_ = false;
  /// Removals of our own that a competing commit undid, to be committed again, and of members who said they left.
  std::vector<std::pair<ConvId, std::vector<IdentityKey>>> deferred_;
};

}  // namespace tvq
