#include "tvq/client/groups.hpp"

#include "tvq/client/records.hpp"
#include "tvq/foundation/crypto/kdf.hpp"

namespace tvq {
namespace {

constexpr std::string_view state_prefix = "group/";
constexpr std::string_view name_prefix = "gname/";
constexpr std::string_view send_prefix = "gsend/";
constexpr std::string_view left_prefix = "gleft/";
constexpr std::string_view removed_prefix = "gremoved/";
constexpr std::string_view key_package_prefix = "gkp/";

std::string removed_key(const ConvId& group, const IdentityKey& member) {
  return records::key(removed_prefix, group) + "/" + member.hex();
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) ++end;
  }
  return std::string{text.substr(0, end)};
}

}  // namespace

Groups::Groups(Context& context, Contacts& contacts, Delivery& delivery, Outbox& outbox, Conversations& conversations)
    : context_(context), contacts_(contacts), delivery_(delivery), outbox_(outbox), conversations_(conversations) {
  load();
}

void Groups::load() {
  const KvStore& store = *context_.store;
  records::scan<ConvId>(store, state_prefix, [&](const ConvId& id, ByteView value) {
    auto group = Group::decode_state(value);
    if (!group || group->id() != id) return;
    if (const auto position = store.get(records::key(send_prefix, id))) {
      if (const auto stored = SendPosition::decode(*position)) group->resume_sending(*stored);
    }
    groups_.insert_or_assign(id, std::move(*group));
  });
  records::scan<ConvId>(store, name_prefix, [&](const ConvId& id, ByteView value) {
    names_.insert_or_assign(id, std::string{value.begin(), value.end()});
  });
  records::scan<ConvId>(store, key_package_prefix, [&](const ConvId& id, ByteView value) {
    if (auto secrets = KeyPackageSecrets::decode(value)) key_packages_.insert_or_assign(id, std::move(*secrets));
  });
}

std::optional<std::string> Groups::group_name(const ConvId& group) const {
  const auto found = names_.find(group);
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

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

std::optional<ConvId> Groups::create_group(std::string_view name) {
  const auto id = context_.random.draw<ConvId>();
  const std::string kept = first_characters(name, max_name);
  groups_.insert_or_assign(id, Group::create(id, context_.identity, GroupSuite::Hybrid, context_.random));
  names_.insert_or_assign(id, kept);
  if (!context_.store->put(records::key(name_prefix, id), to_bytes(kept)) || !save(id)) {
    drop_state(id);
    names_.erase(id);
    context_.store->erase(records::key(name_prefix, id));
    return std::nullopt;
  }
  return id;
}

bool Groups::save(const ConvId& group) {
  const auto found = groups_.find(group);
  if (found == groups_.end()) return false;
  const Group& state = found->second;
  if (!context_.store->put(records::key(state_prefix, group), state.encode_state()) ||
      !context_.store->put(records::key(send_prefix, group), state.send_position().encode())) {
    return false;
  }
  conversations_.set_group_members(group, state.tree().members());
  return true;
}

void Groups::drop_state(const ConvId& group) {
  groups_.erase(group);
  for (const std::string_view prefix : {state_prefix, send_prefix}) context_.store->erase(records::key(prefix, group));
}

void Groups::leave_group(const ConvId& group) {
  if (!groups_.contains(group)) return;
  drop_state(group);
  (void)records::put_byte(*context_.store, records::key(left_prefix, group), 1);
  context_.push_event(event::GroupChanged{group});
}

bool Groups::is_pending_add(Instant now, const ConvId& group, const IdentityKey& peer) const {
  const auto found = pending_adds_.find({group, peer});
  return found != pending_adds_.end() && now < found->second;
}

bool Groups::invite(Instant now, const ConvId& group, const IdentityKey& peer) {
  if (!groups_.contains(group) || !contacts_.find(peer) || peer == context_.own_key()) return false;
  if (pending_adds_.size() > max_pending_adds)
    std::erase_if(pending_adds_, [&](const auto& entry) { return entry.second <= now; });
  if (pending_adds_.size() > max_pending_adds) return false;
  pending_adds_.insert_or_assign({group, peer}, now + pending_add_time);
  delivery_.send_or_deposit(now, peer, context_.random.draw<MessageId>(),
                            msg::GroupInvite{group, group_name(group).value_or("")});
  return true;
}

std::optional<Groups::Exported> Groups::exporter(const ConvId& group, ByteView label) const {
  const auto found = groups_.find(group);
  if (found == groups_.end()) return std::nullopt;
  return Exported{crypto::hkdf32(bytes_of("tvq/v1/mls-exporter"), found->second.epoch_secret(), label),
                  found->second.epoch()};
}

void Groups::on_invite(Instant now, const IdentityKey& peer, const msg::GroupInvite& invite) {
  // Only a contact may ask us in, and a group that we are in already needs no key package.
  if (!contacts_.find(peer) || groups_.contains(invite.group)) return;
  // An invite that comes twice gets the same package: the welcome may be made for either answer.
  auto pending = key_packages_.find(invite.group);
  if (pending == key_packages_.end()) {
    auto secrets = KeyPackage::generate(context_.identity, context_.random);
    if (!context_.store->put(records::key(key_package_prefix, invite.group), secrets.encode())) return;
    pending = key_packages_.insert_or_assign(invite.group, std::move(secrets)).first;
  }
  const Bytes package = pending->second.package.encode();
  delivery_.send_or_deposit(now, peer, context_.random.draw<MessageId>(), msg::KeyPackageReply{invite.group, package});
}

void Groups::on_key_package(Instant now, const IdentityKey& peer, const msg::KeyPackageReply& reply) {
  // A key package adds only the contact that we asked, and only with its own identity.
  if (!groups_.contains(reply.group) || !is_pending_add(now, reply.group, peer)) return;
  const auto package = KeyPackage::decode_verified(reply.key_package);
  if (!package || package->identity != peer) return;
  if (groups_.at(reply.group).tree().find_member(peer)) return;
  pending_adds_.erase({reply.group, peer});
  commit(now, reply.group, std::span{&*package, 1}, {});
}

bool Groups::remove_member(Instant now, const ConvId& group, const IdentityKey& member) {
  const auto found = groups_.find(group);
  if (found == groups_.end() || member == context_.own_key()) return false;
  const auto leaf = found->second.tree().find_member(member);
  if (!leaf) return false;
  return commit(now, group, {}, std::span{&*leaf, 1});
}

bool Groups::refresh(Instant now, const ConvId& group) { return groups_.contains(group) && commit(now, group, {}, {}); }

bool Groups::commit(Instant now, const ConvId& group, std::span<const KeyPackage> adds,
                    std::span<const LeafIndex> removes) {
  const auto found = groups_.find(group);
  if (found == groups_.end()) return false;
  Group next = found->second;
  const std::vector<IdentityKey> before = next.tree().members();
  auto committed = next.commit(adds, removes, context_.random);
  if (!committed) return false;
  const Group previous = std::exchange(found->second, std::move(next));
  if (!save(group)) {
    found->second = previous;
    (void)save(group);
    return false;
  }
  const std::vector<IdentityKey> after = found->second.tree().members();
  std::vector<IdentityKey> told;
  for (const IdentityKey& member : before) {
    if (member == context_.own_key()) continue;
    told.push_back(member);
    if (std::ranges::find(after, member) == after.end()) mark_removed(group, member);
  }
  const auto commit_id = context_.random.draw<MessageId>();
  send_signed(group, commit_id, msg::GroupCommit{group, commit_id, committed->commit.encode()}, told);

  const std::string name = group_name(group).value_or("");
  for (std::size_t i = 0; i < committed->welcomes.size() && i < adds.size(); ++i) {
    const IdentityKey& joiner = adds[i].identity;
    context_.store->erase(removed_key(group, joiner));
    const auto id = context_.random.draw<MessageId>();
    const msg::GroupWelcome welcome{group, id, name, committed->welcomes[i].encode()};
    if (outbox_.enqueue(id, joiner, PeerMessage{welcome}.encode())) outbox_.flush_outbox(now, joiner);
  }
  for (const IdentityKey& member : told) outbox_.flush_outbox(now, member);
  context_.push_event(event::GroupChanged{group});
  return true;
}

void Groups::send_signed(const ConvId& group, const MessageId& id, const PeerMessage& message,
                         std::span<const IdentityKey> recipients) {
  const auto gossip = GossipMessage::sign(context_.identity, group, message.encode());
  if (!gossip) return;
  const Bytes relay = PeerMessage{msg::GroupRelay{gossip->encode()}}.encode();
  for (const IdentityKey& peer : recipients) (void)outbox_.enqueue(id, peer, relay);
}

void Groups::on_welcome(Instant now, const IdentityKey& peer, const msg::GroupWelcome& welcome) {
  // A welcome is taken only for a group that we offered a key package for, and only when it opens that group.
  const auto pending = key_packages_.find(welcome.group);
  if (groups_.contains(welcome.group) || pending == key_packages_.end()) return;
  const auto decoded = Welcome::decode(welcome.welcome);
  if (!decoded) return;
  auto joined = Group::join(*decoded, pending->second);
  if (!joined || joined->id() != welcome.group || !joined->tree().find_member(peer)) return;
  const std::string name = first_characters(welcome.name, max_name);
  groups_.insert_or_assign(welcome.group, std::move(*joined));
  if (!save(welcome.group)) {
    drop_state(welcome.group);
    return;
  }
  key_packages_.erase(pending);
  context_.store->erase(records::key(key_package_prefix, welcome.group));
  context_.store->erase(records::key(left_prefix, welcome.group));
  names_.insert_or_assign(welcome.group, name);
  (void)context_.store->put(records::key(name_prefix, welcome.group), to_bytes(name));
  delivery_.acknowledge(now, peer, welcome.id);
  context_.push_event(event::GroupJoined{welcome.group, name});
}

std::optional<MessageId> Groups::send(Instant now, const ConvId& group, ByteView body) {
  const auto found = groups_.find(group);
  if (found == groups_.end() || body.size() > Conversations::max_body) return std::nullopt;
  Group& state = found->second;
  auto sealed = state.encrypt_message(body);
  // The generation is spent whatever happens next, so it is on disk before anything leaves.
  if (!context_.store->put(records::key(send_prefix, group), state.send_position().encode()) || !sealed) {
    return std::nullopt;
  }
  const auto id = context_.random.draw<MessageId>();
  MessageEntry message = conversations_.compose(now, group, id, body);
  const msg::GroupPayload payload{group, id, message.lamport, message.time_ms, sealed->encode()};
  if (conversations_.store(group, std::move(message)) != Conversations::Stored::New) return std::nullopt;
  std::vector<IdentityKey> others = state.tree().members();
  std::erase(others, context_.own_key());
  send_signed(group, id, payload, others);
  if (others.empty()) outbox_.set_state(id, MessageState::Sent);
  for (const IdentityKey& member : others) outbox_.flush_outbox(now, member);
  return id;
}

void Groups::on_relay(Instant now, const IdentityKey& peer, const msg::GroupRelay& relay) {
  const auto gossip = GossipMessage::decode(relay.record);
  if (!gossip || !gossip->verify()) return;
  const auto inner = PeerMessage::decode(gossip->body);
  if (!inner) return;
  Outcome outcome = Outcome::Drop;
  MessageId id;
  if (const auto* commit = inner->as<msg::GroupCommit>(); commit && commit->group == gossip->topic) {
    id = commit->id;
    outcome = on_commit(now, gossip->author, *commit);
  } else if (const auto* payload = inner->as<msg::GroupPayload>(); payload && payload->group == gossip->topic) {
    id = payload->id;
    outcome = on_payload(now, gossip->author, *payload);
  }
  // The receipt carries the id under which the sender keeps the message.
  if (outcome != Outcome::Drop) delivery_.send_or_deposit(now, peer, id, msg::Delivered{id});
}

Groups::Outcome Groups::on_commit(Instant /*now*/, const IdentityKey& author, const msg::GroupCommit& message) {
  const auto found = groups_.find(message.group);
  if (found == groups_.end()) return Outcome::Drop;
  const auto commit = Commit::decode(message.commit);
  if (!commit) return Outcome::Drop;
  if (commit->epoch < found->second.epoch()) return Outcome::Known;
  if (found->second.tree().member_at(commit->committer) != author) return Outcome::Drop;
  Group next = found->second;
  const std::vector<IdentityKey> before = next.tree().members();
  const auto applied = next.apply_commit(*commit);
  if (!applied && applied.error() == GroupError::NotMember) {
    leave_group(message.group);
    return Outcome::Known;
  }
  if (!applied) return Outcome::Drop;
  const Group previous = std::exchange(found->second, std::move(next));
  if (!save(message.group)) {
    found->second = previous;
    (void)save(message.group);
    return Outcome::Drop;
  }
  const std::vector<IdentityKey> after = found->second.tree().members();
  for (const IdentityKey& member : before) {
    if (std::ranges::find(after, member) == after.end()) mark_removed(message.group, member);
  }
  context_.push_event(event::GroupChanged{message.group});
  return Outcome::New;
}

Groups::Outcome Groups::on_payload(Instant now, const IdentityKey& author, const msg::GroupPayload& payload) {
  const auto found = groups_.find(payload.group);
  if (found == groups_.end()) return Outcome::Drop;
  const Conversation* conversation = conversations_.find(payload.group);
  if (const MessageEntry* known = conversation ? conversation->find(payload.id) : nullptr;
      known && known->author == author) {
    return Outcome::Known;
  }
  const auto message = GroupMessage::decode(payload.sealed);
  if (!message) return Outcome::Drop;
  const Group& state = found->second;
  if (state.tree().member_at(message->sender) != author || author == context_.own_key()) return Outcome::Drop;
  auto body = state.decrypt_message(*message);
  if (!body) return Outcome::Drop;
  if (contacts_.is_blocked(author)) return Outcome::Known;
  MessageEntry entry{{payload.seq, author, payload.id}, payload.sent_ms, *body};
  const auto stored = conversations_.store(payload.group, std::move(entry));
  if (stored == Conversations::Stored::Failed) return Outcome::Drop;
  if (stored == Conversations::Stored::Refused) return Outcome::Known;
  (void)now;
  context_.push_event(event::Message{payload.group, author, payload.id, std::move(*body)});
  return Outcome::New;
}

}  // namespace tvq
