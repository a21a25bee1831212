#include "tvq-call/swarm/member.hpp"

#include <algorithm>
#include <utility>

namespace tvq::call {
namespace {

constexpr Millis pull_interval{100};
/// Announcements travel unreliably, so the newest few are repeated.
constexpr Millis announce_interval{1000};
constexpr SegmentSeq announced_segments = 5;
/// A peer that will not or cannot serve is asked again after this at the latest.
constexpr Millis max_refusal_wait{5000};

/// Who may send each message. Swarm messages travel between neighbours alone; a key frame carries the host's
/// signature, so it is taken from anybody with a session, and handed on.
enum class SwarmSender : std::uint8_t { Neighbour, Anybody };

template <class Message>
constexpr bool unlisted = true;
/// A new message kind needs a row here.
template <class Message>
constexpr SwarmSender who_may_send = [] {
  static_assert(!unlisted<Message>, "who may send this message?");
  return SwarmSender::Neighbour;
}();
template <>
constexpr SwarmSender who_may_send<SwarmHave> = SwarmSender::Neighbour;
template <>
constexpr SwarmSender who_may_send<SwarmWant> = SwarmSender::Neighbour;
template <>
constexpr SwarmSender who_may_send<SwarmRefuse> = SwarmSender::Neighbour;
template <>
constexpr SwarmSender who_may_send<SwarmPiece> = SwarmSender::Neighbour;
template <>
constexpr SwarmSender who_may_send<KeyFrame> = SwarmSender::Anybody;

SwarmKeyRing first_keys(const SwarmOptions& options) {
  SwarmKeyRing keys(options.meeting_id, options.host ? options.host->public_key() : options.host_key);
  // The seed's ring takes its first key with the first key frame.
  if (options.base_key && !options.host) keys.install(*options.base_key, options.kid);
  return keys;
}

}  // namespace

SwarmMember::SwarmMember(const SwarmOptions& options, Instant now)
    : opened_(now),
      swarm_(options.config, first_keys(options)),
      draws_(load_big_endian<std::uint32_t>(options.self) | 1U),
      pacer_(options.config.relay_kbps()) {
  if (options.host && options.base_key) {
    sealer_.emplace(options.meeting_id, *options.host, *options.base_key, options.kid);
    publish_swarm_key(options.epoch, *options.base_key, options.kid);
  }
}

void SwarmMember::on_message(Instant now, const IdentityKey& from, ByteView message) {
  ++traffic_.frames_in;
  traffic_.bytes_in += message.size();
  const auto decoded = swarmwire::decode(message);
  if (!decoded) {
    ++traffic_.bad_frames;
    return;
  }
  // A stranger gets no index: the peer table grows with the neighbours alone.
  const auto known = peer_indexes_.find(from);
  const std::optional<PeerIndex> index = known == peer_indexes_.end() ? std::nullopt : std::optional{known->second};
  const bool neighbour = index && swarm_.is_neighbour(*index);
  std::visit(
      [&]<class Message>(const Message& kind) {
        if constexpr (who_may_send<Message> == SwarmSender::Neighbour) {
          if (neighbour) handle(now, *index, kind);
        } else {
          handle(now, index, kind);
        }
      },
      *decoded);
}

void SwarmMember::on_page_datagram(Instant now, ByteView datagram) {
  if (!sealer_) return;
  const auto finished = chunks_.add_chunk(datagram);
  if (!finished) return;
  const SegmentId id = finished->id;
  Segment segment = sealer_->seal_segment(id, finished->layer);
  if (segment.sealed.size() > max_segment_bytes) return;

  ++traffic_.published;
  top_seq_ = std::max(top_seq_.value_or(0), id.seq);
  swarm_.store_segment(std::move(segment));
  on_stored(now, id.seq);
  // As if they had asked, so that the newest segment starts moving at once.
  for (const PeerIndex relay : swarm_.push_targets()) handle(now, relay, SwarmWant{id});
}

void SwarmMember::tick(Instant now) {
  const Millis up = uptime(now);
  const Millis clock = swarm_clock(now);
  swarm_.set_queued_bytes(clock, pacer_.queued_bytes());

  if (clock_offset_ && up >= next_pull_) {
    next_pull_ = up + pull_interval;
    pull_and_play(clock);
  }
  if (up >= next_announcement_) {
    next_announcement_ = up + announce_interval;
    pieces_.evict_stale(up);
    if (top_seq_) announce(clock, *top_seq_ - std::min(*top_seq_, announced_segments - 1), *top_seq_);
  }
}

bool SwarmMember::publish_swarm_key(std::uint32_t epoch, ByteView base_key, std::uint64_t kid) {
  const auto key = Secret<32>::from(base_key);
  if (!sealer_ || !key) return false;
  key_frame_ = sealer_->change_key(epoch, *key, kid);
  // The seed's own ring takes the key too, so that it opens what it seals as any member does.
  swarm_.accept_key_frame(*key_frame_);
  keyed_.clear();
  for (const Neighbour& neighbour : swarm_.neighbours()) send(neighbour.index, swarmwire::encode(*key_frame_));
  return true;
}

std::size_t SwarmMember::set_swarm_peers(std::span<const SwarmPeer> add, std::span<const IdentityKey> drop) {
  for (const IdentityKey& peer : drop) {
    if (knows(peer)) swarm_.drop_neighbour(intern_peer(peer));
  }
  for (const SwarmPeer& peer : add) {
    const PeerIndex index = intern_peer(peer.id);
    swarm_.add_neighbour(index, peer.traits);
    if (key_frame_) send(index, swarmwire::encode(*key_frame_));
  }
  return swarm_.neighbours().size();
}

std::vector<SwarmSend> SwarmMember::take_sends() { return std::exchange(sends_, {}); }

std::vector<Bytes> SwarmMember::take_view_chunks() { return std::exchange(view_chunks_, {}); }

std::vector<SwarmSend> SwarmMember::release_pieces(Instant now, const ConnectionBacklog& backlog_of) {
  std::vector<SwarmSend> released = pacer_.release(uptime(now), backlog_of);
  traffic_.frames_out += released.size();
  traffic_.pieces_out += released.size();
  for (const SwarmSend& piece : released) traffic_.bytes_out += piece.message.size();
  return released;
}

SwarmStats SwarmMember::stats() const {
  SwarmStats stats{swarm_.counters(), traffic_};
  stats.tier = swarm_.tier();
  stats.relays = swarm_.config().relays();
  stats.neighbours = swarm_.neighbours().size();
  stats.neighbour_bytes = stats.neighbours * sizeof(Neighbour);
  stats.queued_bytes = pacer_.queued_bytes();
  stats.held_bytes = swarm_.stored_bytes() + pieces_.buffered_bytes();
  return stats;
}

void SwarmMember::handle(Instant now, PeerIndex from, const SwarmHave& have) {
  // Announcements are not signed and the clock is set for good, which is why they are a neighbour's alone.
  if (have.entries.empty()) return;
  const SegmentSeq newest = std::ranges::max(have.entries, {}, &SwarmHave::Entry::seq).seq;
  top_seq_ = std::max(top_seq_.value_or(0), newest);
  if (!sealer_ && !clock_offset_) {
    clock_offset_ = publish_time(newest) - uptime(now);
    swarm_.start_at(newest);
  }
  for (const auto& [seq, layers] : have.entries) swarm_.on_have(from, seq, layers, swarm_clock(now) + have.busy);
}

void SwarmMember::handle(Instant now, PeerIndex from, const SwarmWant& want) {
  // The key frame went out when the peer became a neighbour, which may have been before its own swarm was open
  // to take it. Its first ask shows that it is there now: without the key, what it is sent would not play.
  if (key_frame_ && keyed_.insert(from).second) {
    send(from, swarmwire::encode(*key_frame_));
  }
  const Millis clock = swarm_clock(now);
  const auto segment = swarm_.serve_want(clock, want.id);
  if (segment) {
    for (Bytes& piece : split_into_pieces(**segment)) pacer_.push(peers_[from], std::move(piece));
    return;
  }
  SwarmRefuse refuse{.id = want.id, .reason = segment.error()};
  if (refuse.reason == RefuseReason::Busy) refuse.wait = swarm_.upload_backlog(clock);
  if (refuse.reason == RefuseReason::Metered) refuse.wait = max_wire_wait;
  send(from, swarmwire::encode(refuse));
}

void SwarmMember::handle(Instant now, PeerIndex from, const SwarmRefuse& refuse) {
  // Holders are asked while within the choke limit, so a real pause has to reach beyond it.
  const Millis busy = refuse.reason == RefuseReason::Busy
                          ? refuse.wait
                          : std::min(refuse.wait, max_refusal_wait) + Swarm::choke_limit + Millis{1};
  swarm_.on_refuse(from, refuse.id, swarm_clock(now) + busy);
}

void SwarmMember::handle(Instant now, PeerIndex from, const SwarmPiece& piece) {
  ++traffic_.pieces_in;
  auto segment = pieces_.add_piece(from, uptime(now), piece);
  if (segment && swarm_.accept_segment(from, std::move(*segment))) on_stored(now, piece.header.id.seq);
}

void SwarmMember::handle(Instant, std::optional<PeerIndex> from, const KeyFrame& frame) {
  if (key_frame_ && frame.epoch <= key_frame_->epoch) return;
  if (!swarm_.accept_key_frame(frame)) {
    ++traffic_.bad_frames;
    return;
  }
  key_frame_ = frame;
  keyed_.clear();
  for (const Neighbour& neighbour : swarm_.neighbours()) {
    if (neighbour.index != from) send(neighbour.index, swarmwire::encode(frame));
  }
}

void SwarmMember::pull_and_play(Millis clock) {
  for (const Swarm::Request& request : swarm_.schedule_wants(clock, draws_)) {
    send(request.from, swarmwire::encode(SwarmWant{request.id}));
  }
  for (const Swarm::Playback& playback : swarm_.play_due(clock)) {
    if (!playback.layer) continue;
    for (Layer layer = 0; layer <= *playback.layer; ++layer) deliver({playback.seq, layer});
  }
}

void SwarmMember::deliver(SegmentId id) {
  const auto layer = swarm_.played_segment(id);
  if (!layer) return;
  ++traffic_.delivered_layers;
  traffic_.delivered_bytes += layer->size();
  std::ranges::move(view_chunks(id, *layer), std::back_inserter(view_chunks_));
}

void SwarmMember::on_stored(Instant now, SegmentSeq seq) {
  if (!clock_offset_) swarm_.prune_behind_newest();
  announce(swarm_clock(now), seq, seq);
}

void SwarmMember::announce(Millis clock, SegmentSeq first, SegmentSeq last) {
  SwarmHave have{.busy = swarm_.upload_backlog(clock)};
  for (SegmentSeq seq = first; seq <= last; ++seq) {
    if (const LayerMask layers = swarm_.have_mask(seq); layers != 0) have.entries.push_back({seq, layers});
  }
  if (have.entries.empty()) return;
  const Bytes message = swarmwire::encode(have);
  for (const Neighbour& neighbour : swarm_.neighbours()) send(neighbour.index, message, /*reliable=*/false);
}

void SwarmMember::send(PeerIndex to, Bytes message, bool reliable) {
  ++traffic_.frames_out;
  traffic_.bytes_out += message.size();
  sends_.push_back({peers_[to], std::move(message), reliable});
}

PeerIndex SwarmMember::intern_peer(const IdentityKey& peer) {
  const auto [entry, added] = peer_indexes_.try_emplace(peer, static_cast<PeerIndex>(peers_.size()));
  if (added) peers_.push_back(peer);
  return entry->second;
}

Millis SwarmMember::uptime(Instant now) const { return std::chrono::floor<Millis>(now - opened_); }

Millis SwarmMember::swarm_clock(Instant now) const { return uptime(now) + clock_offset_.value_or(Millis::zero()); }

}  // namespace tvq::call
