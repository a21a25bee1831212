#include "tvq-call/edge/node.hpp"

#include <algorithm>
#include <utility>

#include "tvq-call/mulberry32.hpp"

namespace tvq::call {
namespace {

using namespace edge_message;

constexpr std::size_t up_max = 24;
constexpr std::size_t max_standbys = 6;
/// How many core peers a root hands down as standbys, and how many names pad a redirect.
constexpr std::size_t core_standbys = 4;
constexpr std::size_t core_redirects = 3;
constexpr std::size_t standby_redirects = 2;

constexpr std::size_t max_frame_bytes = 65'536;
/// Anybody may send a hello or a beat, so those are held to less.
constexpr std::size_t max_child_frame_bytes = 4096;
constexpr Millis hello_window{1000};
constexpr std::uint32_t hellos_per_window = 60;
constexpr std::uint32_t core_hellos_per_window = 400;

constexpr std::uint32_t redirect_max_hops = 12;
/// After a redirect, this many of its names go in front of this many of the old candidates.
constexpr std::size_t redirect_merge = 8;
constexpr Millis dial_timeout{900};
constexpr Millis failover_dial_timeout{400};
constexpr Millis upgrade_interval{4000};
constexpr Millis beat_interval{1000};
constexpr Millis rejoin_pause{200};
constexpr double rejoin_spread_ms = 600;
constexpr std::uint32_t rejoin_salt = 0x9E37;
/// Publishers move to a new epoch within moments of one another.
constexpr Millis key_use_memory{10'000};

// What the statistics charge for one held key and one child.
constexpr std::size_t bytes_per_key = 36;
constexpr std::size_t bytes_per_child = 64;

bool contains(const PeerNames& names, const PeerName& name) { return std::ranges::find(names, name) != names.end(); }

PeerNames ancestors_through(const PeerName& parent, const PeerNames& its_up) {
  return joined({parent}, first_names(its_up, up_max - 1));
}

}  // namespace

EdgeNode::EdgeNode(EdgeConfig config, Instant now, RandomSource& random)
    : config_(std::move(config)),
      opened_(now),
      random_(&random),
      key_pair_(random),
      capacity_{.upload_kbps = config_.upload_kbps,
                .upload_share = config_.upload_share,
                .metered = config_.metered,
                .super_relay = config_.super_relay} {}

void EdgeNode::join(Instant now, PeerNames entries) {
  if (alive_) start_join(clock(now), std::move(entries));
}

void EdgeNode::set_source(StageCard card, Chain chain, const KeySets& keys, PeerNames core_peers) {
  if (!alive_) return;
  core_peers_ = std::move(core_peers);
  // A core member watches the stage too: its own media plane is given the card and the keys, as a viewer's is.
  if (!card_ || card_->card.content != card.content) {
    if (auto content = StageCard::parse_content(card.content)) {
      hold_card({std::move(card), std::move(chain), std::move(*content)});
      stage_changed_ = true;
    }
  }
  if (replace_key_sets(key_sets_, keys)) {
    stage_changed_ = true;
    pass_on_keys();
  }
  std::erase_if(key_use_, [&](const auto& entry) { return !key_sets_.contains(entry.first); });
}

// Who may send what:
//   hello             anybody, the way into the tree
//   beat              a child
//   bye               a child, or the parent
//   welcome, redirect the peer being dialled
//   keys, card, up    the parent
// Everything else is dropped.
void EdgeNode::on_message(Instant now, const PeerName& from, ByteView frame) {
  const auto message = alive_ ? decode_edge_message(frame, max_frame_bytes) : std::nullopt;
  if (!message) return;
  const Millis at = clock(now);

  if (frame.size() <= max_child_frame_bytes) {
    if (const auto* hello = std::get_if<Hello>(&*message)) {
      serve_hello(at, from, *hello);
      return;
    }
    if (const auto* beat = std::get_if<Beat>(&*message)) {
      if (const auto child = capacity_.children.find(from); child != capacity_.children.end()) {
        child->second = {.seen = at, .spare = beat->spare, .slot = child->second.slot, .lo = beat->lo};
      }
      return;
    }
  }
  if (std::holds_alternative<Bye>(*message) && drop_child(from)) return;

  ctl_bytes_ += frame.size();
  if (joining_ && joining_->target == from) {
    joining_->bytes += frame.size();
    on_answer(at, *message, *joining_);
  } else if (parent_ && parent_->name == from) {
    on_parent_message(at, *message, *parent_);
  }
}

void EdgeNode::on_link_closed(Instant now, const PeerName& peer) {
  if (!alive_) return;
  drop_child(peer);
  if (parent_ && parent_->name == peer) {
    parent_lost(clock(now));
  } else if (joining_ && joining_->target == peer) {
    try_next(clock(now));
  }
}

void EdgeNode::on_parent_media(Instant last_heard) {
  const Millis heard = clock(last_heard);
  // What was heard during an earlier stay with the same parent says nothing about this one.
  if (!parent_ || heard < parent_->since) return;
  parent_->media = std::max(parent_->media.value_or(heard), heard);
  parent_->last_heard = std::max(parent_->last_heard, heard);
}

void EdgeNode::on_media_sent(const PeerName& child, Instant at) {
  if (capacity_.children.contains(child)) fed_.insert_or_assign(child, clock(at));
}

void EdgeNode::on_epoch_used(std::int64_t epoch, Instant at) {
  if (!key_sets_.contains(epoch)) return;
  Millis& used = key_use_[epoch];
  used = std::max(used, clock(at));
}

void EdgeNode::report_again() {
  reported_ = {};
  stage_changed_ = true;
}

PeerNames EdgeNode::children() const {
  PeerNames names;
  for (const auto& entry : capacity_.children) names.push_back(entry.first);
  return names;
}

void EdgeNode::tick(Instant now) {
  if (!alive_) return;
  const Millis at = clock(now);

  if (rejoin_ && at >= rejoin_->at) {
    PeerNames candidates = std::move(rejoin_->candidates);
    rejoin_.reset();
    start_join(at, std::move(candidates));
  }
  if (joining_ && at >= joining_->deadline) try_next(at);
  if (parent_ && at - parent_->last_heard > config_.silent) parent_lost(at);
  if (parent_ && parent_->audio && !joining_ && at - last_upgrade_ > upgrade_interval) {
    last_upgrade_ = at;
    start_join(at, joined(joined(standbys_, elders(up_)), {config_.invite_host_id}));
  }
  if (at - last_beat_ >= beat_interval) {
    last_beat_ = at;
    beat();
    for (const PeerName& name : capacity_.dead_children(at)) drop_child(name);
  }
  // Media count as a sign of life, so a child that got none for half a tick hears that this node is there. The
  // frame repeats what the child holds, and changes nothing at its end.
  for (const auto& [name, child] : capacity_.children) {
    const auto fed = fed_.find(name);
    const bool starved = fed == fed_.end() || at - fed->second > tick_interval / 2;
    if (starved && speaks_for(at, child)) send(name, Up{up_, child_standbys()});
  }
}

void EdgeNode::leave() {
  if (!std::exchange(alive_, false)) return;
  if (parent_) send(parent_->name, Bye{});
  send_to_children(Bye{});
}

std::vector<EdgeOutput> EdgeNode::take_outgoing() {
  if (std::exchange(stage_changed_, false) && card_) {
    outgoing_.emplace_back(edge_output::Stage{card_->content, key_sets_});
  }
  edge_output::Links links{.parent = parent()};
  for (const auto& [name, child] : capacity_.children) links.children.emplace(name, child.slot);
  if (links != reported_) {
    reported_ = links;
    outgoing_.emplace_back(std::move(links));
  }
  return std::exchange(outgoing_, {});
}

std::optional<PeerName> EdgeNode::parent() const { return parent_ ? std::optional{parent_->name} : std::nullopt; }

EdgeStats EdgeNode::stats() const {
  return {.parent = parent(),
          .children = capacity_.children.size(),
          .depth = depth_,
          .low = parent_ && parent_->low,
          .audio_slot = parent_ && parent_->audio,
          .state_bytes = state_bytes(),
          .ctl_bytes = ctl_bytes_,
          .welcomed = depth_ > 0,
          .epochs = key_sets_.size()};
}

void EdgeNode::serve_hello(Millis now, const PeerName& from, const Hello& hello) {
  if (!admit_hello(now)) return;
  const auto slot = may_adopt(from) ? capacity_.room_for(hello.low, hello.failover) : std::nullopt;
  if (!slot || !card_) {
    const PeerNames extra =
        config_.core ? first_names(core_peers_, core_redirects) : first_names(standbys_, standby_redirects);
    send(from, Redirect{capacity_.redirect_targets(now, extra)});
    return;
  }

  const auto link_key = key_pair_.link_to_child(hello.public_key, config_.meeting_id);
  if (!link_key) return;
  capacity_.children[from] = {.seen = now, .slot = *slot};
  link_keys_.insert_or_assign(from, *link_key);
  send(from, Welcome{.public_key = key_pair_.public_text(),
                     .low = slot == SlotKind::Low,
                     .audio = slot == SlotKind::Audio,
                     .up = up_,
                     .standbys = child_standbys(),
                     .card = card_->card,
                     .chain = card_->chain,
                     .keys = seal_key_sets(*link_key, key_sets_, *random_)});
}

bool EdgeNode::admit_hello(Millis now) {
  if (now - hello_window_ > hello_window) {
    hello_window_ = now;
    hello_count_ = 0;
  }
  return ++hello_count_ <= (config_.core ? core_hellos_per_window : hellos_per_window);
}

bool EdgeNode::may_adopt(const PeerName& joiner) const {
  return !key_sets_.empty() && (parent_ || config_.core) && !contains(up_, joiner);
}

PeerNames EdgeNode::child_standbys() const {
  if (config_.core) return first_names(core_peers_, core_standbys);
  return parent_ ? joined({parent_->name}, first_names(standbys_, max_standbys - 1)) : standbys_;
}

/// Whether a child's quiet is the stream's and not this node's doing. A node that gets media and passes none on
/// withholds it, and one without a parent has nothing to pass on: their children must look elsewhere. Only while
/// a failover runs does an orphan keep its subtree, which it is about to feed again. Nobody can tell a silent
/// microphone from withheld audio, so a child on an audio slot is kept by any node that is fed.
bool EdgeNode::speaks_for(Millis now, const EdgeChild& child) const {
  if (config_.core) return true;
  if (!parent_) return joining_ && joining_->failover;
  return child.slot == SlotKind::Audio || !parent_->media || now - *parent_->media > tick_interval / 2;
}

bool EdgeNode::drop_child(const PeerName& name) {
  link_keys_.erase(name);
  fed_.erase(name);
  return capacity_.children.erase(name) > 0;
}

void EdgeNode::hold_card(HeldCard card) {
  send_to_children(Card{card.card, card.chain});
  card_ = std::move(card);
}

void EdgeNode::pass_on_keys() {
  for (const auto& [child, link_key] : link_keys_) send(child, Keys{seal_key_sets(link_key, key_sets_, *random_)});
}

void EdgeNode::start_join(Millis now, PeerNames candidates, bool failover) {
  joining_ = Joining{.candidates = std::move(candidates), .failover = failover};
  try_next(now);
}

void EdgeNode::try_next(Millis now) {
  if (!joining_) return;
  Joining& join = *joining_;
  auto candidate = next_candidate(join.candidates, config_.id, parent(), capacity_.children, refusals_, now);
  if (!candidate || join.hop > redirect_max_hops) {
    joining_.reset();
    // With a parent, this was only a search for a better one.
    if (!parent_) back_off(now);
    return;
  }

  const bool warm = candidate == warm_;
  if (warm) warm_.reset();
  join.target = std::move(*candidate);
  join.deadline = now + (warm && join.failover ? failover_dial_timeout : dial_timeout);
  ++join.hop;
  send(join.target,
       Hello{.public_key = key_pair_.public_text(), .low = config_.low, .hop = join.hop, .failover = join.failover});
}

void EdgeNode::back_off(Millis now) {
  outgoing_.emplace_back(edge_event::Lost{});
  refusals_.clear_refused();

  PeerNames again = joined(standbys_, up_);
  std::erase(again, config_.id);
  if (again.empty()) again.push_back(config_.invite_host_id);
  // The orphans of one dead relay must not all retry in step.
  const double draw = Mulberry32(static_cast<std::uint32_t>(now.count()) ^ rejoin_salt).next();
  rejoin_ = Rejoin{now + rejoin_pause + Millis{static_cast<Millis::rep>(rejoin_spread_ms * draw)}, std::move(again)};
}

void EdgeNode::on_answer(Millis now, const EdgeMessage& message, Joining& join) {
  if (const auto* welcome = std::get_if<Welcome>(&message)) {
    on_welcome(now, *welcome, join);
  } else if (const auto* redirect = std::get_if<Redirect>(&message)) {
    refusals_.mark_refused(join.target, now);
    join.candidates = joined(first_names(redirect->to, redirect_merge), first_names(join.candidates, redirect_merge));
    try_next(now);
  }
}

void EdgeNode::on_welcome(Millis now, const Welcome& welcome, const Joining& join) {
  const auto link_key = key_pair_.link_to_parent(welcome.public_key, config_.meeting_id);
  if (!link_key) return;
  PeerNames up = ancestors_through(join.target, welcome.up);
  if (contains(up, config_.id) || capacity_.children.contains(join.target)) {
    send(join.target, Bye{});  // it would close a loop
    try_next(now);
    return;
  }

  depth_ = up.size();
  edge_event::Welcomed event{
      .parent = join.target, .low = welcome.low, .depth = depth_, .hops = join.hop, .bytes = join.bytes};
  joining_.reset();
  if (parent_) send(parent_->name, Bye{});
  parent_ = Parent{.name = event.parent,
                   .link_key = *link_key,
                   .low = welcome.low,
                   .audio = welcome.audio,
                   .since = now,
                   .last_heard = now};

  if (welcome.card) take_card(*welcome.card, welcome.chain);
  take_keys(now, *link_key, welcome.keys, /*new_parent=*/true);
  set_up(std::move(up), welcome.standbys);
  outgoing_.emplace_back(std::move(event));
  beat();
}

void EdgeNode::on_parent_message(Millis now, const EdgeMessage& message, Parent& parent) {
  // Media show that the parent feeds us; "up" is its word that it is there while the stream is quiet. Keys and
  // cards do not make up for withheld media.
  if (std::holds_alternative<Up>(message)) parent.last_heard = now;
  if (const auto* keys = std::get_if<Keys>(&message)) {
    take_keys(now, parent.link_key, keys->keys);
  } else if (const auto* card = std::get_if<Card>(&message)) {
    take_card(card->card, card->chain);
  } else if (const auto* up = std::get_if<Up>(&message)) {
    set_up(ancestors_through(parent.name, up->up), up->standbys);
  } else if (std::holds_alternative<Bye>(message)) {
    parent_lost(now);
  }
}

void EdgeNode::parent_lost(Millis now) {
  if (config_.core || !parent_) return;
  const PeerName dead = std::move(parent_->name);
  parent_.reset();
  outgoing_.emplace_back(edge_event::Failover{dead});
  start_join(now, failover_candidates(config_.id, dead, up_, standbys_, config_.invite_host_id), /*failover=*/true);
}

void EdgeNode::set_up(PeerNames up, const PeerNames& standbys) {
  const bool changed = up != up_;
  up_ = std::move(up);
  standbys_.clear();
  for (const PeerName& name : standbys) {
    if (standbys_.size() == max_standbys) break;
    if (name != config_.id && !contains(up_, name)) standbys_.push_back(name);
  }

  if (parent_ && !config_.core) {
    if (const auto warm = warm_target(config_.id, parent_->name, up_, standbys_); warm && warm != warm_) {
      warm_ = warm;
      outgoing_.emplace_back(edge_output::Warm{*warm});
    }
  }
  if (changed) send_to_children(Up{up_, child_standbys()});
}

void EdgeNode::take_card(const StageCard& card, const std::optional<Chain>& chain) {
  auto content = verify_stage_record(card, config_.meeting_id, config_.invite_host_sig_pub, chain.value_or(Chain{}));
  if (!content || (card_ && content->version < card_->content.version)) return;
  if (!invited_ && config_.identity_id && contains(content->invited, *config_.identity_id)) {
    invited_ = true;
    outgoing_.emplace_back(edge_event::Invited{});
  }
  stage_changed_ |= !card_ || card_->content != *content;
  hold_card({card, chain, std::move(*content)});
}

void EdgeNode::take_keys(Millis now, const EdgeLinkKey& link_key, std::string_view bundle, bool new_parent) {
  const auto received = open_key_sets(link_key, bundle);
  if (!received) return;
  const std::set<std::int64_t> in_use = epochs_in_use(now);
  KeySets keys = key_sets_;
  // What an old parent made up goes with it.
  if (new_parent) std::erase_if(keys, [&](const auto& entry) { return !in_use.contains(entry.first); });
  extend_key_sets(keys, *received, in_use);
  std::erase_if(key_use_, [&](const auto& entry) { return !keys.contains(entry.first); });
  if (keys == key_sets_) return;
  key_sets_ = std::move(keys);
  stage_changed_ = true;
  pass_on_keys();
}

/// The epochs that opened media lately, and the newest that ever did, however long the stream has been quiet.
std::set<std::int64_t> EdgeNode::epochs_in_use(Millis now) const {
  std::set<std::int64_t> epochs;
  for (const auto& [epoch, used] : key_use_) {
    if (now - used <= key_use_memory) epochs.insert(epoch);
  }
  if (!key_use_.empty()) epochs.insert(key_use_.rbegin()->first);
  return epochs;
}

void EdgeNode::beat() {
  if (!parent_) return;
  const bool lo = std::ranges::any_of(
      capacity_.children, [](const auto& entry) { return entry.second.lo || entry.second.slot == SlotKind::Low; });
  send(parent_->name, Beat{.spare = capacity_.spare(last_beat_), .lo = lo});
}

void EdgeNode::send(const PeerName& peer, const EdgeMessage& message) {
  outgoing_.emplace_back(edge_output::Send{peer, encode_edge_message(message)});
}

void EdgeNode::send_to_children(const EdgeMessage& message) {
  if (capacity_.children.empty()) return;
  const Bytes frame = encode_edge_message(message);
  for (const auto& [name, child] : capacity_.children) outgoing_.emplace_back(edge_output::Send{name, frame});
}

Millis EdgeNode::clock(Instant now) const { return std::chrono::floor<Millis>(now - opened_); }

std::size_t EdgeNode::state_bytes() const {
  std::size_t bytes = capacity_.children.size() * bytes_per_child;
  for (const auto& [epoch, keys] : key_sets_) bytes += keys.size() * bytes_per_key;
  if (card_) bytes += card_->card.content.size() + card_->card.signature.size();
  for (const PeerName& name : joined(up_, standbys_)) bytes += name.size();
  return bytes;
}

}  // namespace tvq::call
