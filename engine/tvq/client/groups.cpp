/*
 * Keeps the state of encrypted groups: it creates and joins them, changes their key tree, seals
 * and opens their messages and mirrors all this in the key-value store. A change made here goes
 * through commit, which queues the signed commit, moves the state on in advance and only then lets
 * the copies out. What arrives goes through on_relay to on_commit or on_payload, and their outcome
 * decides whether the record is parked, dropped, answered or also passed on. groups_ holds the
 * current state, bases_ the one an epoch earlier and last_ the commit between them; together they
 * settle two commits to one epoch.
 */
#include "tvq/client/groups.hpp"

#include "tvq/client/records.hpp"
#include "tvq/foundation/crypto/hash.hpp"
#include "tvq/foundation/crypto/kdf.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq {
namespace {

// The prefix is followed by the group's id and tells the kinds of record apart. Changing one
// leaves whatever is stored under the old prefix unread at the next start.
constexpr std::string_view state_prefix = "group/";
constexpr std::string_view name_prefix = "gname/";
// Kept apart from the state because send_sealed writes it for each message, while the state is
// written when the group is created, joined or moved to another epoch.
constexpr std::string_view send_prefix = "gsend/";
constexpr std::string_view left_prefix = "gleft/";
constexpr std::string_view removed_prefix = "gremoved/";
constexpr std::string_view key_package_prefix = "gkp/";
constexpr std::string_view base_prefix = "gbase/";
constexpr std::string_view last_prefix = "glast/";
constexpr std::string_view initial_prefix = "ginit/";
constexpr std::string_view policy_prefix = "gpol/";

// One record per group and member. Its presence is the whole answer; the value under it is not
// read.
std::string removed_key(const ConvId& group, const IdentityKey& member) {
  return records::key(removed_prefix, group) + "/" + member.hex();
}

// Cuts between UTF-8 characters, so that a name is not split inside one: a step takes one byte and
// then the continuation bytes (10xxxxxx) after it. For "aéb" and a count of 2, end goes to 1 and
// then to 3, which gives "aé" in three bytes. It counts code points, so a letter with a separate
// combining accent counts as two, and it does not check that the text is valid.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) ++end;
  }
  return std::string{text.substr(0, end)};
}

bool contains(std::span<const IdentityKey> keys, const IdentityKey& key) {
  return std::ranges::find(keys, key) != keys.end();
}

}  // namespace

// Depends on nothing but the message's id and its author, so each member who passes the message on
// uses the same id. on_relay can therefore name a forwarder's copy in its receipt without being
// told the id.
MessageId Groups::forward_id(const MessageId& id, const IdentityKey& author) {
  return crypto::blake3_derive_key<MessageId>("tvq/v1/fwd-id", id, author);
}

Groups::Groups(Context& context, const Account& account, Contacts& contacts, Delivery& delivery, Outbox& outbox,
               Conversations& conversations)
    : context_(context),
      account_(account),
      contacts_(contacts),
      delivery_(delivery),
      outbox_(outbox),
      conversations_(conversations) {
  // Needs a store that can be written too: loading may erase a spent key package or write a list
  // of initial members.
  load();
}

// The groups have to come first, as the scans of key packages, bases and last commits look at
// groups_ to decide what to take. A record that does not decode is passed over and stays in the
// store.
void Groups::load() {
  const KvStore& store = *context_.store;
  records::scan<ConvId>(store, state_prefix, [&](const ConvId& id, ByteView value) {
    auto group = Group::decode_state(value);
    if (!group || group->id() != id) return;
    // Messages sent since the last save moved on only this record, so the position inside the
    // state may be behind. Going on from that one would use the same generations twice.
    if (const auto position = store.get(records::key(send_prefix, id))) {
      if (const auto stored = SendPosition::decode(*position)) group->resume_sending(*stored);
    }
    groups_.insert_or_assign(id, std::move(*group));
  });
  // A name that is not valid UTF-8 becomes an empty one. Names are read without a look at groups_,
  // since leaving a group does not erase its name.
  records::scan<ConvId>(store, name_prefix, [&](const ConvId& id, ByteView value) {
    names_.insert_or_assign(id, text::is_utf8(value) ? std::string{text_of(value)} : std::string{});
  });
  records::scan<ConvId>(store, key_package_prefix, [&](const ConvId& id, ByteView value) {
    // One offered to the member who welcomed us into a group that we are in was for that run only.
    if (groups_.contains(id)) return drop_key_package(id);
    if (auto secrets = KeyPackageSecrets::decode(value)) key_packages_.insert_or_assign(id, std::move(*secrets));
  });
  // A base is of use only beside the current state of its group: on_commit goes back to it when a
  // better commit to the same epoch turns up, and on_payload opens late messages with it.
  records::scan<ConvId>(store, base_prefix, [&](const ConvId& id, ByteView value) {
    if (auto base = Group::decode_state(value); base && base->id() == id && groups_.contains(id))
      bases_.insert_or_assign(id, std::move(*base));
  });
  // Both numbers must be there. Without this record on_commit cannot weigh a rival commit and
  // answers it as already known.
  records::scan<ConvId>(store, last_prefix, [&](const ConvId& id, ByteView value) {
    WireReader in{value};
    const auto epoch = in.u64();
    const auto committer = in.u32();
    if (epoch && committer && groups_.contains(id)) last_[id] = {*epoch, LeafIndex{*committer}};
  });
  records::scan<ConvId>(store, policy_prefix, [&](const ConvId& id, ByteView value) {
    if (auto policy = GroupPolicy::decode(value)) policies_.insert_or_assign(id, std::move(*policy));
  });
  for (const auto& [id, group] : groups_) {
    std::vector<IdentityKey>& keys = initial_[id];
    if (const auto stored = store.get(records::key(initial_prefix, id))) {
      // The keys lie end to end, and the loop stops before a piece shorter than a key, so from
      // gets a full slice each time. Were a key 32 bytes, 70 stored bytes would give two keys and
      // leave six unread.
      for (std::size_t at = 0; at + IdentityKey::size() <= stored->size(); at += IdentityKey::size())
        keys.push_back(*IdentityKey::from(ByteView{*stored}.subspan(at, IdentityKey::size())));
    } else {
      // A group kept from before these lists were written: its members then are those it knows.
      note_initial_members(id, group.tree().members());
    }
  }
}

// Nothing means that no name is known; an empty string is a known group whose name is empty or
// could not be read.
std::optional<std::string> Groups::group_name(const ConvId& group) const {
  const auto found = names_.find(group);
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

// Returns a copy, empty for a group that we are not in. on_relay relies on that: it takes the list
// before a commit is applied and still has those whom the commit removed.
std::vector<IdentityKey> Groups::member_keys(const ConvId& group) const {
  const auto found = groups_.find(group);
  return found == groups_.end() ? std::vector<IdentityKey>{} : found->second.tree().members();
}

std::set<ConvId> Groups::left_groups() const { return records::ids<ConvId>(*context_.store, left_prefix); }

bool Groups::is_removed_member(const ConvId& group, const IdentityKey& member) const {
  return context_.store->get(removed_key(group, member)).has_value();
}

void Groups::mark_removed(const ConvId& group, const IdentityKey& member) {
  (void)records::put_byte(*context_.store, removed_key(group, member), 1);
}

// Memory is filled before the store, because save reads what it writes from groups_.
std::optional<ConvId> Groups::create_group(std::string_view name) {
  const auto id = context_.random.draw<ConvId>();
  const std::string kept = first_characters(name, max_name);
  groups_.insert_or_assign(id, Group::create(id, context_.identity, GroupSuite::Hybrid, context_.random));
  names_.insert_or_assign(id, kept);
  // Without our own key in this list may_commit would refuse our first commit, and nobody could be
  // added.
  note_initial_members(id, std::array{context_.own_key()});
  // If either write fails, all of it is undone. The name is erased separately because drop_state
  // leaves names alone.
  if (!context_.store->put(records::key(name_prefix, id), to_bytes(kept)) || !save(id)) {
    drop_state(id);
    names_.erase(id);
    context_.store->erase(records::key(name_prefix, id));
    return std::nullopt;
  }
  return id;
}

// The state and the send position must both be written for this to succeed, and the conversations
// learn the members only after that. A failure may leave the new state stored beside the old
// position, so a caller has to drop the group or save the earlier state again, as advance does.
bool Groups::save(const ConvId& group) {
  const auto found = groups_.find(group);
  if (found == groups_.end()) return false;
  const Group& state = found->second;
  if (!context_.store->put(records::key(state_prefix, group), state.encode_state()) ||
      !context_.store->put(records::key(send_prefix, group), state.send_position().encode())) {
    return false;
  }
  // The base and the last commit may fail to be written without failing the save: the group still
  // works, and only the settling of rival commits and the opening of late messages after a restart
  // depend on them.
  if (const auto base = bases_.find(group); base != bases_.end()) {
    (void)context_.store->put(records::key(base_prefix, group), base->second.encode_state());
  }
  if (const auto last = last_.find(group); last != last_.end()) {
    (void)context_.store->put(
        records::key(last_prefix, group),
        WireWriter{}.u64(last->second.epoch).u32(std::to_underlying(last->second.committer)).view());
  }
  conversations_.set_group_members(group, state.tree().members());
  return true;
}

// Forgets the keys and what belongs to them, in memory and in the store. The name, the policy, an
// offered key package and the mark of having left stay, and nobody is told; the callers see to
// what they need of that.
void Groups::drop_state(const ConvId& group) {
  groups_.erase(group);
  bases_.erase(group);
  last_.erase(group);
  initial_.erase(group);
  for (const std::string_view prefix : {state_prefix, send_prefix, base_prefix, last_prefix, initial_prefix})
    context_.store->erase(records::key(prefix, group));
}

// may_commit reads this list: a key that is not in it can neither commit nor be removed by a
// commit. Keys of removed members stay, which does no harm there, since the tree is asked as well.
// A key that is already listed keeps its place and does not become newer.
void Groups::note_initial_members(const ConvId& group, std::span<const IdentityKey> keys) {
  std::vector<IdentityKey>& known = initial_[group];
  for (const IdentityKey& key : keys) {
    if (!contains(known, key)) known.push_back(key);
  }
  // The oldest go first. With a limit of four, a, b, c, d and a new e become b, c, d, e.
  if (known.size() > max_initial_members)
    known.erase(known.begin(), known.end() - static_cast<std::ptrdiff_t>(max_initial_members));
  Bytes stored;
  for (const IdentityKey& key : known) append(stored, key);
  (void)context_.store->put(records::key(initial_prefix, group), stored);
}

// Only this device's side of leaving; nothing is sent from here. A second call finds no group and
// returns without another event. The mark stays until on_welcome takes us in again.
void Groups::leave_group(const ConvId& group) {
  if (!groups_.contains(group)) return;
  drop_state(group);
  (void)records::put_byte(*context_.store, records::key(left_prefix, group), 1);
  context_.push_event(event::GroupChanged{group});
}

// The deadline itself is already too late: with a deadline of 100 the add is pending at 99 and no
// longer at 100.
bool Groups::is_pending_add(Instant now, const ConvId& group, const IdentityKey& peer) const {
  const auto found = pending_adds_.find({group, peer});
  return found != pending_adds_.end() && now < found->second;
}

// True means that the peer was asked, not that it is in. It answers with a key package, and
// on_key_package makes the commit, provided the entry in pending_adds_ has not run out by then.
// Inviting again moves the deadline on.
bool Groups::invite(Instant now, const ConvId& group, const IdentityKey& peer) {
  if (!groups_.contains(group) || !contacts_.find(peer) || peer == context_.own_key()) return false;
  // Entries that have run out are swept only once the table is over its limit; until then
  // is_pending_add ignores them by their deadline. If those still running fill it alone, the
  // invite is refused.
  if (pending_adds_.size() > max_pending_adds)
    std::erase_if(pending_adds_, [&](const auto& entry) { return entry.second <= now; });
  if (pending_adds_.size() > max_pending_adds) return false;
  pending_adds_.insert_or_assign({group, peer}, now + pending_add_time);
  send_invite(now, group, peer);
  return true;
}

// With a key in only, just that device is considered; without one, all devices of the account's
// list are.
void Groups::invite_own_devices(Instant now, const ConvId& group, const std::optional<IdentityKey>& only) {
  const auto& list = account_.devices();
  const auto found = groups_.find(group);
  if (!list || found == groups_.end()) return;
  const KeyTree& tree = found->second.tree();
  // One device of the account asks, the one at the lowest leaf, so that no two commit the same newcomer.
  const bool lowest = std::ranges::none_of(tree.members(), [&](const IdentityKey& member) {
    // With our devices at leaves 2 and 5, the one at 5 finds 2 below its own and stops, while the
    // one at 2 finds none lower and goes on.
    return account_.is_own_device(member) && tree.find_member(member) < found->second.own_leaf();
  });
  if (!lowest) return;
  for (const IdentityKey& device : list->devices) {
    // Passes over ourselves, devices no longer active, those not asked for, those already in the
    // tree and those whose invite is still running. Without the last check each call would move
    // the deadline of a running invite on.
    if (device == context_.own_key() || !list->is_active_device(device) || (only && device != *only) ||
        tree.find_member(device) || is_pending_add(now, group, device)) {
      continue;
    }
    invite(now, group, device);
  }
}

// Each sending gets a new message id. A repeat does no harm at the other end, where
// offer_key_package answers the same group with the same package.
void Groups::send_invite(Instant now, const ConvId& group, const IdentityKey& peer) {
  delivery_.send_or_deposit(now, peer, context_.random.draw<MessageId>(),
                            msg::GroupInvite{group, group_name(group).value_or("")});
}

void Groups::on_session(Instant now, const IdentityKey& peer) {
  // An invite may have left before the session could carry it.
  for (const auto& [entry, deadline] : pending_adds_) {
    // Sends the invite again under its old deadline, so that a peer who keeps reconnecting does
    // not stay pending forever. The loop runs over pending_adds_, so it must not call invite,
    // which changes that table.
    if (entry.second == peer && now < deadline && groups_.contains(entry.first)) send_invite(now, entry.first, peer);
  }
  invite_own_device(now, peer);
}

void Groups::invite_own_device(Instant now, const IdentityKey& device) {
  if (!account_.is_own_device(device)) return;
  // The loop runs over groups_, so nothing called from it may add or erase a group. invite writes
  // to pending_adds_ alone and sends.
  for (const auto& [group, state] : groups_) invite_own_devices(now, group, device);
}

// Members in the same epoch derive the same secret for the same label, and another label gives an
// unrelated one. The epoch is returned with it because the next commit changes the secret, and
// both sides must mean the same epoch.
std::optional<Groups::Exported> Groups::exporter(const ConvId& group, ByteView label) const {
  const auto found = groups_.find(group);
  if (found == groups_.end()) return std::nullopt;
  return Exported{crypto::hkdf32(bytes_of("tvq/v1/mls-exporter"), found->second.epoch_secret(), label),
                  found->second.epoch()};
}

void Groups::on_invite(Instant now, const IdentityKey& peer, const msg::GroupInvite& invite) {
  // Only a contact may ask us in, and a group that we are in already needs no key package.
  if (!contacts_.find(peer) || groups_.contains(invite.group)) return;
  offer_key_package(now, invite.group, peer);
}

void Groups::offer_key_package(Instant now, const ConvId& group, const IdentityKey& peer) {
  // An invite that comes again gets the same package, which a welcome may already be on its way for.
  auto offered = key_packages_.find(group);
  if (offered == key_packages_.end()) {
    auto secrets = KeyPackage::generate(context_.identity, context_.random);
    // The secrets are stored before the package leaves: a welcome made for it may arrive after a
    // restart, and only these secrets open it. If they cannot be stored, nothing is offered.
    if (!context_.store->put(records::key(key_package_prefix, group), secrets.encode())) return;
    offered = key_packages_.insert_or_assign(group, std::move(secrets)).first;
  }
  send_key_package(now, group, peer, offered->second);
  note_offer(now, group, peer);
}

void Groups::drop_key_package(const ConvId& group) {
  key_packages_.erase(group);
  context_.store->erase(records::key(key_package_prefix, group));
}

void Groups::on_key_package(Instant now, const IdentityKey& peer, const msg::KeyPackageReply& reply) {
  // A key package adds only the contact that we asked, and only with its own identity.
  if (!groups_.contains(reply.group) || !is_pending_add(now, reply.group, peer)) return;
  const auto package = KeyPackage::decode_verified(reply.key_package);
  // The package has to name the peer that sent it, otherwise a contact whom we asked could bring
  // somebody else into the group.
  if (!package || package->identity != peer) return;
  // Another member may have added the peer while our invite was running; a second leaf for the
  // same key must not be made.
  if (groups_.at(reply.group).tree().find_member(peer)) return;
  // Should the commit fail, the package that the contact offers again is still taken.
  if (commit(now, reply.group, std::span{&*package, 1}, {})) pending_adds_.erase({reply.group, peer});
}

// False for ourselves, for a key not in the tree and when the commit fails. Whether we may remove
// this member is left to may_commit, which commit asks.
bool Groups::remove_member(Instant now, const ConvId& group, const IdentityKey& member) {
  const auto found = groups_.find(group);
  if (found == groups_.end() || member == context_.own_key()) return false;
  const auto leaf = found->second.tree().find_member(member);
  if (!leaf) return false;
  return commit(now, group, {}, std::span{&*leaf, 1});
}

// A commit that adds and removes nobody still starts a new epoch with new keys.
bool Groups::refresh(Instant now, const ConvId& group) { return groups_.contains(group) && commit(now, group, {}, {}); }

// Judges by the state passed in, which may be an earlier one than that in groups_, together with
// the policy held now. The result holds functions that use this object, so it must not outlive it.
GroupRules Groups::rules(const ConvId& group, const Group& state) const {
  const auto found = policies_.find(group);
  // Static, so that rules built for a group without a policy can refer to it after this call has
  // returned.
  static const GroupPolicy none;
  return {state, found == policies_.end() ? none : found->second,
          // A revoked device speaks for its account no more, though its account's list still names it.
          [this](const IdentityKey& device) -> std::optional<IdentityKey> {
            const DeviceList* list = account_.account_of_device(device);
            return list && list->is_active_device(device) ? std::optional{list->root_key} : std::nullopt;
          },
          [this](const IdentityKey& device) { return account_.account_shown_by(device); }};
}

// Asked for our own commits and for received ones, so members must come to the same answer, or
// some would move to an epoch that others refuse. Say A made the group and B is its only named
// admin, with C and D as plain members. D may not remove C, but B may. Nobody removes A, and B
// cannot be removed while the policy names it. With no admins named, a known member may remove
// another, except the creator. With no removes, being a known member is enough.
bool Groups::may_commit(const ConvId& group, const Group& state, LeafIndex committer,
                        std::span<const LeafIndex> removes) const {
  const auto initial = initial_.find(group);
  const std::span<const IdentityKey> known =
      initial == initial_.end() ? std::span<const IdentityKey>{} : std::span{initial->second};
  // For a received commit the leaf number comes from the message, so it may point to a leaf that
  // holds nobody.
  const auto committer_key = state.tree().member_at(committer);
  if (!committer_key || !contains(known, *committer_key)) return false;
  const GroupRules rules_now = rules(group, state);
  const bool admins_named = !rules_now.policy.admins.empty();
  if (admins_named && !removes.empty() && !rules_now.is_policy_member(*committer_key)) return false;
  // One forbidden removal refuses the whole commit; the rest is not applied without it.
  return std::ranges::all_of(removes, [&](LeafIndex leaf) {
    const auto removed = state.tree().member_at(leaf);
    return removed && leaf != creator_leaf && contains(known, *removed) &&
           !(admins_named && rules_now.is_policy_member(*removed));
  });
}

// Builds the next state beside the current one, queues the commit, moves on, and only then flushes
// it and welcomes the newcomers. False means that the group stays in its epoch.
bool Groups::commit(Instant now, const ConvId& group, std::span<const KeyPackage> adds,
                    std::span<const LeafIndex> removes) {
  const auto found = groups_.find(group);
  if (found == groups_.end() || !may_commit(group, found->second, found->second.own_leaf(), removes)) return false;
  // A copy, so that a commit that fails halfway leaves the group as it was.
  Group next = found->second;
  // The commit goes to the members from before it: those it removes must hear that they are out,
  // while newcomers hold no keys for that epoch and get a welcome instead.
  const std::vector<IdentityKey> before = next.tree().members();
  auto committed = next.commit(adds, removes, context_.random);
  if (!committed) return false;
  // The commit is queued before we move on, and leaves only once we have: a new epoch that no member is to hear of
  // would leave this device alone in it.
  const auto commit_id = context_.random.draw<MessageId>();
  const auto queued =
      queue_signed(group, commit_id, msg::GroupCommit{group, commit_id, committed->commit.encode()}, before);
  if (!queued) return false;
  if (!advance(group, found->second, std::move(next), {committed->commit.epoch, committed->commit.committer})) {
    for (const IdentityKey& peer : *queued) outbox_.withdraw(commit_id, peer);
    return false;
  }
  for (const IdentityKey& peer : *queued) outbox_.flush_outbox(now, peer);

  const std::string name = group_name(group).value_or("");
  // The welcomes are matched to the added packages by position, so the one at index 1 is for the
  // second package.
  for (std::size_t i = 0; i < committed->welcomes.size() && i < adds.size(); ++i) {
    const IdentityKey& joiner = adds[i].identity;
    context_.store->erase(removed_key(group, joiner));
    const auto id = context_.random.draw<MessageId>();
    const msg::GroupWelcome welcome{group, id, name, committed->welcomes[i].encode()};
    if (outbox_.enqueue(id, joiner, PeerMessage{welcome}.encode())) outbox_.flush_outbox(now, joiner);
  }
  context_.push_event(event::GroupChanged{group});
  // Sent after the welcomes and sealed for the new epoch, so that a newcomer, who has not seen the
  // policy yet, can open it.
  send_policy(now, group);
  return true;
}

// Signs once and queues the same relay for each member who is a contact, without flushing, so that
// commit can still withdraw it. The result lists those it was queued for.
std::optional<std::vector<IdentityKey>> Groups::queue_signed(const ConvId& group, const MessageId& id,
                                                             const PeerMessage& message,
                                                             std::span<const IdentityKey> members) {
  const auto gossip = GossipMessage::sign(context_.identity, group, message.encode());
  if (!gossip) return std::nullopt;
  const Bytes relay = PeerMessage{msg::GroupRelay{GroupRelayRecord::of(*gossip).encode()}}.encode();
  bool asked = false;
  std::vector<IdentityKey> queued;
  for (const IdentityKey& peer : members) {
    // The others hear it from the members who are their contacts.
    if (peer == context_.own_key() || !contacts_.contains(peer)) continue;
    asked = true;
    if (outbox_.enqueue(id, peer, relay)) queued.push_back(peer);
  }
  // With nobody to send it to, it is as sent as it can be.
  if (!asked) outbox_.set_state(id, MessageState::Sent);
  // With three contacts, one that could be queued is enough, as that one passes it on. With none
  // queued it failed, while an empty list with nobody to ask counts as success.
  if (asked && queued.empty()) return std::nullopt;
  return queued;
}

bool Groups::send_signed(Instant now, const ConvId& group, const MessageId& id, const PeerMessage& message,
                         std::span<const IdentityKey> members) {
  const auto queued = queue_signed(group, id, message, members);
  if (!queued) return false;
  for (const IdentityKey& peer : *queued) outbox_.flush_outbox(now, peer);
  return true;
}

// Carries a message to members whom its author cannot reach. If A writes and C is not among A's
// contacts, queue_signed skips C there, and B, who knows both, passes it on from here. The
// author's record goes out as it came, and neither the author nor the peer that brought it gets it
// back.
void Groups::pass_on(Instant now, const MessageId& id, const IdentityKey& author, ByteView record,
                     std::span<const IdentityKey> members, const IdentityKey& peer) {
  const MessageId forwarded = forward_id(id, author);
  const Bytes relay = PeerMessage{msg::GroupRelay{Bytes{record.begin(), record.end()}}}.encode();
  for (const IdentityKey& member : members) {
    if (member == context_.own_key() || member == peer || member == author || !contacts_.contains(member)) continue;
    if (outbox_.enqueue(forwarded, member, relay, Outbox::Keep::Nothing)) outbox_.flush_outbox(now, member);
  }
}

void Groups::on_welcome(Instant now, const IdentityKey& peer, const msg::GroupWelcome& welcome) {
  // A welcome is taken only for a group that we offered a key package for, and only when it opens that group; for a
  // group that we are in, only from the member who welcomed us. Each is answered once it has been looked at, so that
  // its sender stops; only one that we could not store comes again.
  const auto pending = key_packages_.find(welcome.group);
  if (pending == key_packages_.end() || (groups_.contains(welcome.group) && !is_welcomer(welcome.group, peer)))
    return delivery_.acknowledge(now, peer, welcome.id);
  const auto decoded = Welcome::decode(welcome.welcome);
  if (!decoded) return delivery_.acknowledge(now, peer, welcome.id);
  // The secrets are only read here and stay in key_packages_ until the state is saved, so a
  // welcome that comes again can still be opened.
  auto joined = Group::join(*decoded, pending->second);
  // The sender has to be in the tree it invites us to; its leaf is also read below without another
  // check.
  if (!joined || joined->id() != welcome.group || !joined->tree().find_member(peer))
    return delivery_.acknowledge(now, peer, welcome.id);
  const std::string name = first_characters(welcome.name, max_name);
  const std::vector<IdentityKey> members = joined->tree().members();
  // The member who welcomed us takes us in again: what we held came in by a commit that lost.
  if (groups_.contains(welcome.group)) drop_state(welcome.group);
  // Should another commit to the same epoch win, the welcomer's leaf says which one brought us in.
  if (joined->epoch() > 0) last_[welcome.group] = {joined->epoch() - 1, *joined->tree().find_member(peer)};
  // The joined state is moved away here, so its members, epoch and the welcomer's leaf have to be
  // read before this line.
  groups_.insert_or_assign(welcome.group, std::move(*joined));
  // On failure there is no receipt and the key package stays, so that the welcome can come again
  // and be tried anew.
  if (!save(welcome.group)) {
    drop_state(welcome.group);
    return;
  }
  // Whoever is in the tree when we join counts as known from the start; without this may_commit
  // would refuse their commits and ours.
  note_initial_members(welcome.group, members);
  drop_key_package(welcome.group);
  context_.store->erase(records::key(left_prefix, welcome.group));
  names_.insert_or_assign(welcome.group, name);
  (void)context_.store->put(records::key(name_prefix, welcome.group), to_bytes(name));
  delivery_.acknowledge(now, peer, welcome.id);
  context_.push_event(event::GroupJoined{welcome.group, name});
  // Records for this group that overtook the welcome were parked, as the group was unknown then.
  // They come before the invites, which then look at the newest tree.
  replay_parked(now);
  invite_own_devices(now, welcome.group);
}

std::optional<MessageId> Groups::send(Instant now, const ConvId& group, ByteView body) {
  const auto found = groups_.find(group);
  // What begins like a policy is a policy to every member, and only the creator issues those.
  if (found == groups_.end() || GroupPolicy::is_policy(body) ||
      !rules(group, found->second).may_post_in_group(context_.own_key(), body)) {
    return std::nullopt;
  }
  return send_sealed(now, group, body, true);
}

// Seals, stores the spent position, keeps the message if asked to, then signs and queues it.
// Policies are sent with keep unset, so they do not show up in the conversation. Nothing is
// returned when no copy could be queued.
std::optional<MessageId> Groups::send_sealed(Instant now, const ConvId& group, ByteView body, bool keep) {
  auto found = groups_.find(group);
  if (found == groups_.end() || body.size() > Conversations::max_body) return std::nullopt;
  auto sealed = found->second.encrypt_message(body);
  // A new epoch of our own starts the generations again.
  if (!sealed && sealed.error() == GroupError::GenerationsSpent && commit(now, group, {}, {})) {
    // Looked up again, since the commit has put a new state in place. Had the commit been refused,
    // sealed would still hold the error and the check below would end the sending.
    found = groups_.find(group);
    sealed = found->second.encrypt_message(body);
  }
  Group& state = found->second;
  // The generation is spent whatever happens next, so it is on disk before anything leaves.
  if (!context_.store->put(records::key(send_prefix, group), state.send_position().encode()) || !sealed) {
    return std::nullopt;
  }
  const auto id = context_.random.draw<MessageId>();
  MessageEntry message = conversations_.compose(now, group, id, body);
  // The time and the counter travel beside the sealed body, and on_payload builds its entry from
  // them, so that author and readers hold the message at the same position.
  const msg::GroupPayload payload{group, id, message.lamport, message.time_ms, sealed->encode()};
  // Taken before the message is moved into the conversation; a failed send needs it to erase the
  // entry again.
  const MessagePosition position = message;
  if (keep && conversations_.store(group, std::move(message)) != Conversations::Stored::New) return std::nullopt;
  if (!send_signed(now, group, id, payload, state.tree().members())) {
    if (keep) conversations_.erase(group, position);
    return std::nullopt;
  }
  return id;
}

// A group without a policy gives a default one, so callers need not tell the two cases apart.
GroupPolicy Groups::policy(const ConvId& group) const {
  const auto found = policies_.find(group);
  return found == policies_.end() ? GroupPolicy{} : found->second;
}

std::optional<IdentityKey> Groups::creator(const ConvId& group) const {
  const auto found = groups_.find(group);
  return found == groups_.end() ? std::nullopt : found->second.creator();
}

bool Groups::is_policy_member(const ConvId& group, const IdentityKey& key) const {
  const auto found = groups_.find(group);
  return found != groups_.end() && rules(group, found->second).is_policy_member(key);
}

// False if the rules do not let us issue this policy, or if it could not be stored or queued. It
// is in the store and in memory before it leaves, so that no member follows a policy that its
// issuer lost in a crash.
bool Groups::set_policy(Instant now, const ConvId& group, std::vector<IdentityKey> admins, AdminOnly admin_only) {
  const auto found = groups_.find(group);
  if (found == groups_.end()) return false;
  auto issued = rules(group, found->second).issue_policy(std::move(admins), admin_only);
  if (!issued) return false;
  const Bytes encoded = issued->encode();
  const std::string key = records::key(policy_prefix, group);
  // A copy of what held before, or nothing if there was no policy; the way back below needs to
  // tell these two apart.
  const auto previous = policies_.find(group) == policies_.end() ? std::nullopt : std::optional{policies_.at(group)};
  if (!context_.store->put(key, encoded)) return false;
  policies_.insert_or_assign(group, std::move(*issued));
  if (!send_sealed(now, group, encoded, false)) {
    // The members never heard of it, so it is not ours either.
    if (previous) {
      (void)context_.store->put(key, previous->encode());
      policies_.insert_or_assign(group, *previous);
    } else {
      context_.store->erase(key);
      policies_.erase(group);
    }
    return false;
  }
  context_.push_event(event::GroupChanged{group});
  return true;
}

// Replaces the admins and two of the switches; announce is carried over from the current policy,
// so that changing the others does not reset it.
bool Groups::update_policy(Instant now, const ConvId& group, std::vector<IdentityKey> admins, bool send, bool info) {
  return set_policy(now, group, std::move(admins),
                    {.send = send, .info = info, .announce = policy(group).admin_only.announce});
}

// Called after each step to a new epoch, since members who came in with it lack the policy. The
// rules decide whether it falls to this device, which keeps members from all sending it.
void Groups::send_policy(Instant now, const ConvId& group) {
  const auto found = groups_.find(group);
  if (found == groups_.end() || !rules(group, found->second).resends_policy()) return;
  (void)send_sealed(now, group, policy(group).encode(), false);
}

// Stored before it takes effect in memory. When this returns false, on_payload answers the sender
// but does not pass the policy on, so one that we refuse spreads no further through us.
bool Groups::on_policy(const ConvId& group, const IdentityKey& sender, ByteView encoded) {
  const auto found = groups_.find(group);
  if (found == groups_.end()) return false;
  auto accepted = rules(group, found->second).accept_policy(sender, encoded);
  if (!accepted || !context_.store->put(records::key(policy_prefix, group), accepted->encode())) return false;
  policies_.insert_or_assign(group, std::move(*accepted));
  context_.push_event(event::GroupChanged{group});
  return true;
}

// Unpacks the signed record, hands the message inside to its handler and acts on the outcome. A
// record that cannot be read, or whose message names another group than its topic, ends without a
// receipt.
void Groups::on_relay(Instant now, const IdentityKey& peer, const msg::GroupRelay& relay) {
  const auto record = GroupRelayRecord::decode(relay.record);
  if (!record) return;
  const auto gossip = record->gossip();
  if (!gossip) return;
  const auto inner = PeerMessage::decode(gossip->body);
  if (!inner) return;
  const ConvId& group = gossip->topic;
  // Those who are told of a commit include those whom it removes.
  std::vector<IdentityKey> members = member_keys(group);
  Outcome outcome = Outcome::Drop;
  MessageId id;
  const auto* commit_message = inner->as<msg::GroupCommit>();
  if (commit_message && commit_message->group == group) {
    id = commit_message->id;
    outcome = on_commit(now, gossip->author, *commit_message);
  } else if (const auto* payload = inner->as<msg::GroupPayload>(); payload && payload->group == group) {
    id = payload->id;
    outcome = on_payload(now, gossip->author, *payload);
  }
  // Parked without a receipt: it was not taken in yet and may still fall out of the queue.
  if (outcome == Outcome::Ahead) return park(peer, relay.record);
  if (outcome == Outcome::Drop) return;
  // The receipt carries the id under which the sender keeps its copy.
  delivery_.acknowledge(now, peer, peer == gossip->author ? id : forward_id(id, gossip->author));
  // Known gets a receipt but goes no further. Passing on only what is new keeps a message from
  // circling among the members without end.
  if (outcome != Outcome::New) return commit_deferred(now);
  // Joins the members from before and after. If A, B and C were in and the commit takes out C and
  // adds D, the record is offered to all four.
  for (const IdentityKey& member : member_keys(group)) {
    if (!contains(members, member)) members.push_back(member);
  }
  pass_on(now, id, gossip->author, record->passed_on().encode(), members, peer);
  commit_deferred(now);
  // Only a commit can bring the epoch that parked records wait for, so a payload does not start a
  // replay.
  if (commit_message) replay_parked(now);
}

void Groups::commit_deferred(Instant now) {
  // The list is taken out first, so that whatever is added while these commits run waits for the
  // next call and does not disturb the loop.
  for (auto deferred = std::exchange(deferred_, {}); auto& [lost_group, removed] : deferred) {
    const auto state = groups_.find(lost_group);
    if (state == groups_.end()) continue;
    std::vector<LeafIndex> leaves;
    for (const IdentityKey& key : removed) {
      // Looked up by key in the tree as it is now, since another commit may have moved things on.
      // Whoever is gone already is skipped, and if nobody is left no commit is made.
      if (const auto leaf = state->second.tree().find_member(key)) leaves.push_back(*leaf);
    }
    if (!leaves.empty()) commit(now, lost_group, {}, leaves);
  }
}

void Groups::park(const IdentityKey& peer, ByteView record) {
  // A full queue gives up its oldest record. max_parked must be above zero, or this would pop from
  // an empty queue.
  if (parked_.size() >= max_parked) parked_.pop_front();
  parked_.push_back({peer, Bytes{record.begin(), record.end()}});
}

void Groups::replay_parked(Instant now) {
  // on_relay calls back into here after a new commit; without this guard the replays would nest
  // instead of going round by round.
  if (replaying_) return;
  replaying_ = true;
  // Rounds let records sort themselves out. At epoch 5 with commits to 7, 6 and 5 parked in that
  // order, the first round applies 5 and parks the others again, the second applies 6 and the
  // third applies 7, if replay_rounds allows three.
  for (std::size_t round = 0; round < replay_rounds && !parked_.empty(); ++round) {
    // Takes the whole queue, so that records parked again during the round gather in a fresh one
    // and are not met twice.
    const std::deque<Parked> taken = std::exchange(parked_, {});
    for (const Parked& entry : taken) on_relay(now, entry.peer, msg::GroupRelay{entry.record});
    // Another round only while the rounds bring something in.
    if (parked_.size() >= taken.size()) break;
  }
  replaying_ = false;
}

// Sorts by epoch: a commit to a later one waits, one to the current one is applied, and one to an
// earlier one matters only as a rival of the commit we applied last.
Groups::Outcome Groups::on_commit(Instant now, const IdentityKey& author, const msg::GroupCommit& message) {
  const auto found = groups_.find(message.group);
  // The welcome to this group may still be on its way, so the commit is kept for after it.
  if (found == groups_.end()) return Outcome::Ahead;
  const auto commit = Commit::decode(message.commit);
  // Answered, so that it is not sent again: no retry makes it readable.
  if (!commit) return Outcome::Known;
  const Group& state = found->second;
  if (commit->epoch > state.epoch()) return Outcome::Ahead;
  // Works on a copy, because advance replaces the very object that state refers to.
  if (commit->epoch == state.epoch()) return apply_commit(now, message.group, Group{state}, *commit, author);

  // Two members committed to the same epoch: every member takes the one of the lower leaf.
  const auto last = last_.find(message.group);
  const auto base = bases_.find(message.group);
  // Say leaf 4's commit to epoch 7 brought us to 8. A commit to 7 from leaf 2 beats it and goes
  // on; one from leaf 6 has lost, and leaf 4's own coming again is a repeat. A commit to 6 is too
  // old, even from leaf 0.
  if (last == last_.end() || last->second.epoch != commit->epoch || commit->committer >= last->second.committer) {
    // Already applied, lost to another, or too old to matter: the sender may stop.
    return Outcome::Known;
  }
  if (base == bases_.end() || base->second.epoch() != commit->epoch) {
    // We came in by a commit to that epoch, and without its state we cannot tell whether anybody could take this one,
    // so we stay where we are. Should it have beaten the commit that brought us in, the member who welcomed us takes
    // us in again with the key package that we offer it now; otherwise it takes no package from a member.
    const auto welcomer = state.tree().member_at(last->second.committer);
    // The offer is made only while we stand right after the commit that brought us in, only if the
    // author really sits at the leaf the commit names, and not while a package for this group is
    // already on offer.
    if (state.epoch() == commit->epoch + 1 && state.tree().member_at(commit->committer) == author && welcomer &&
        !key_packages_.contains(message.group)) {
      offer_key_package(now, message.group, *welcomer);
    }
    return Outcome::Known;
  }
  // Copies of both states, since applying the rival overwrites the entries in groups_ and bases_,
  // and the comparison below still needs them.
  const Group current = state;
  const bool ours_lost = last->second.committer == current.own_leaf();
  const Group earlier = base->second;
  const Outcome outcome = apply_commit(now, message.group, earlier, *commit, author);
  if (outcome == Outcome::New && ours_lost && groups_.contains(message.group)) {
    std::vector<IdentityKey> removed;
    // What our lost commit did is read from the difference. If A, B and C became A, B and D, then
    // C is put down for removal again, to be committed after the rival has been passed on.
    const std::vector<IdentityKey> before_ours = earlier.tree().members();
    const std::vector<IdentityKey> after_ours = current.tree().members();
    for (const IdentityKey& key : before_ours) {
      if (!contains(after_ours, key)) removed.push_back(key);
    }
    if (!removed.empty()) deferred_.emplace_back(message.group, std::move(removed));
    // Those whom our commit welcomed are on the losing side; their key packages are taken again.
    for (const IdentityKey& key : after_ours) {
      // No invite is sent. It is enough to expect the newcomer's package, which it offers on its
      // own when the winning commit reaches it.
      if (!contains(before_ours, key)) pending_adds_.insert_or_assign({message.group, key}, now + pending_add_time);
    }
  }
  return outcome;
}

// Right after joining, the last committer is the member who welcomed us; once a further commit is
// applied it is whoever made that one. A leaf that holds nobody equals no peer.
bool Groups::is_welcomer(const ConvId& group, const IdentityKey& peer) const {
  const auto found = groups_.find(group);
  const auto last = last_.find(group);
  return found != groups_.end() && last != last_.end() &&
         found->second.tree().member_at(last->second.committer) == peer;
}

// Makes next the current state and from its base, or puts things back if that cannot be saved.
// from need not be the current state: when a rival wins it is the earlier one. Both are taken by
// value, as the caller's may be the very object replaced here. The group must be in groups_.
bool Groups::advance(const ConvId& group, Group from, Group next, LastCommit last) {
  Group& slot = groups_.at(group);
  const std::vector<IdentityKey> before = from.tree().members();
  const Group previous = std::exchange(slot, std::move(next));
  const auto base = bases_.find(group);
  const auto previous_base = base == bases_.end() ? std::nullopt : std::optional{base->second};
  const auto kept_last = last_.find(group);
  const auto previous_last = kept_last == last_.end() ? std::nullopt : std::optional{kept_last->second};
  bases_.insert_or_assign(group, std::move(from));
  last_[group] = last;
  if (!save(group)) {
    // The failed save may have written part of the new state, so the previous one goes back into
    // memory and is saved over it.
    slot = previous;
    if (previous_base) bases_.insert_or_assign(group, *previous_base);
    if (previous_last) last_[group] = *previous_last;
    (void)save(group);
    return false;
  }
  const std::vector<IdentityKey> after = slot.tree().members();
  std::vector<IdentityKey> added;
  std::ranges::copy_if(after, std::back_inserter(added),
                       [&](const IdentityKey& key) { return !contains(before, key); });
  // Newcomers join the list of known members here, on our own commits as on received ones, so that
  // they may commit in later epochs.
  note_initial_members(group, added);
  for (const IdentityKey& member : before) {
    if (!contains(after, member)) forget_member(group, member);
  }
  return true;
}

// Withdraws only what is in the conversation as written by us. A commit is no entry there, so it
// stays queued, and the removed member still learns of it.
void Groups::forget_member(const ConvId& group, const IdentityKey& member) {
  mark_removed(group, member);
  // Our messages that had not reached them yet wait for nobody now; the commit that removes them still goes.
  const Conversation* conversation = conversations_.find(group);
  if (!conversation || member == context_.own_key()) return;
  for (const Outbox::Pending& pending : outbox_.pending_for(member)) {
    if (const MessageEntry* entry = conversation->find(pending.id); entry && entry->author == context_.own_key())
      outbox_.withdraw(pending.id, member);
  }
}

Groups::Outcome Groups::apply_commit(Instant now, const ConvId& group, Group from, const Commit& commit,
                                     const IdentityKey& author) {
  // Checked against from, the tree that the commit was made for. A commit must come from the
  // member at the leaf it names, or one member could commit in another's place.
  if (from.tree().member_at(commit.committer) != author || !may_commit(group, from, commit.committer, commit.removes))
    return Outcome::Drop;
  Group next = from;
  const auto applied = next.apply_commit(commit);
  // The commit takes us out. It gets a receipt, so that its sender stops, but is not passed on, as
  // the group is gone here.
  if (!applied && applied.error() == GroupError::NotMember) {
    leave_group(group);
    return Outcome::Known;
  }
  // If the new state could not be saved, the commit counts as dropped: without a receipt it can
  // come again and be tried anew.
  if (!applied || !advance(group, std::move(from), std::move(next), {commit.epoch, commit.committer}))
    return Outcome::Drop;
  context_.push_event(event::GroupChanged{group});
  send_policy(now, group);
  return Outcome::New;
}

// Runs the cheap checks first, then picks the keys, decrypts, and sorts policies and leave notices
// from posts. Only a post that was stored raises a message event.
Groups::Outcome Groups::on_payload(Instant now, const IdentityKey& author, const msg::GroupPayload& payload) {
  const auto found = groups_.find(payload.group);
  if (found == groups_.end()) return Outcome::Ahead;
  const Conversation* conversation = conversations_.find(payload.group);
  // The author has to match too, so that a member cannot make us skip another's message by sending
  // one with the same id first.
  if (const MessageEntry* known = conversation ? conversation->find(payload.id) : nullptr;
      known && known->author == author) {
    return Outcome::Known;
  }
  const auto message = GroupMessage::decode(payload.sealed);
  if (!message) return Outcome::Drop;
  const Group& current = found->second;
  if (message->epoch > current.epoch()) return Outcome::Ahead;
  const auto base = bases_.find(payload.group);
  // Messages sealed just before a commit still open with the base. At epoch 9 with a base at 8, a
  // message of 9 uses the current keys, one of 8 the base, one of 7 is dropped, and one of 10 was
  // parked above.
  const Group* keys = message->epoch == current.epoch()                                ? &current
                      : base != bases_.end() && base->second.epoch() == message->epoch ? &base->second
                                                                                       : nullptr;
  // The leaf that sealed the message must belong to the one who signed the record, or a member
  // could put its own name to another's sealed text. Our own messages coming back are dropped as
  // well.
  if (!keys || keys->tree().member_at(message->sender) != author || author == context_.own_key()) return Outcome::Drop;
  // The sender must still be a member.
  if (!current.tree().find_member(author)) return Outcome::Drop;
  auto body = keys->decrypt_message(*message);
  if (!body) return Outcome::Drop;
  if (GroupPolicy::is_policy(*body)) return on_policy(payload.group, author, *body) ? Outcome::New : Outcome::Known;
  // Judged by the rights the author held when it wrote, before a leaving takes them away.
  const bool refused = contacts_.is_blocked(author) || !rules(payload.group, current).may_post_in_group(author, *body);
  // Acted on even when the post is refused. The removal is only noted here; on_relay commits it
  // once the notice has been passed on.
  if (is_leave_notice(*body)) note_leaving(now, payload.group, current, author);
  // A refused post is acknowledged, so that its sender stops, but it is neither kept nor passed on.
  if (refused) return Outcome::Known;
  // The body is copied into the entry, because the event below takes the original.
  MessageEntry entry{{payload.seq, author, payload.id}, payload.sent_ms, *body};
  const auto stored = conversations_.store(payload.group, std::move(entry));
  // A failed write gives no receipt, so that the message can come again; a refusal would only
  // repeat itself, so the sender is told to stop.
  if (stored == Conversations::Stored::Failed) return Outcome::Drop;
  if (stored == Conversations::Stored::Refused) return Outcome::Known;
  context_.push_event(event::Message{payload.group, author, payload.id, std::move(*body)});
  return Outcome::New;
}

}  // namespace tvq
