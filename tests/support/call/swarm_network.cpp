/*
 * Runs swarm members on a simulated clock, with lines that take time in proportion to a message's
 * size. The seed publishes a segment at regular intervals; ticks and incoming messages make
 * members produce sends, which transmit carries over the sender's uplink and the receiver's
 * downlink. What comes out for the page is put together again and compared with content_of, which
 * can recompute any layer from its id.
 */
#include "support/call/swarm_network.hpp"

#include "support/call/signing.hpp"

namespace tvq::test {
namespace {

using namespace call;

constexpr double unreliable_loss = 0.02;

/// Differs from layer to layer and from chunk to chunk, so that nothing can be misplaced unnoticed.
Bytes content_of(SegmentId id) {
  Bytes content(layer_bytes(id.layer));
  crypto::Blake3{}.update(big_endian(id.seq), big_endian(id.layer)).read(MutableByteView{content}.first(251));
  // Doubles the filled part until the layer is full, never copying past its end. A layer of 600
  // bytes gets 251 bytes more, then the last 98. The layer must hold at least the 251 hashed
  // bytes.
  for (std::size_t i = 251; i < content.size(); i *= 2) {
    std::copy_n(content.data(), std::min(i, content.size() - i), content.data() + i);
  }
  return content;
}

/// Books a line for a message and returns how long it is until the message is through.
Micros occupy(Instant& line_free, Instant now, std::size_t bytes, double kbps) {
  // Bytes times 8000 over kbps gives microseconds: 1000 bytes at 8000 kbps take 1000. If the line
  // is still busy for 400, the message waits its turn and the result is 1400. The rate must be
  // above zero.
  line_free = std::max(line_free, now) + Micros{static_cast<Micros::rep>(static_cast<double>(bytes) * 8000 / kbps)};
  return line_free - now;
}

}  // namespace

SwarmNetwork::SwarmNetwork(SwarmConfig seed_config) {
  // The seed has to be the first member added, because seed() returns the front. It alone gets the
  // host identity and base key; viewers get the host's public key.
  add({.host = call_identity(1), .base_key = base_key(1), .kid = 1, .epoch = 1, .config = seed_config});
  timeline_.every(segment_length, [this] {
    publish();
    return true;
  });
}

SwarmNetwork::Member& SwarmNetwork::add_viewer(SwarmConfig config) {
  return add({.host_key = call_identity(1).public_key(), .config = config});
}

void SwarmNetwork::connect(Member& a, Member& b) {
  // A round trip crosses both members' latencies twice: 7 ms and 20 ms make 54 ms.
  const auto rtt = std::chrono::floor<Millis>(2 * (a.latency + b.latency));
  for (const auto& [one, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    const SwarmPeer peer{other->id, {.rtt = rtt, .relays = other->config.relays(), .seed = other == &seed()}};
    one->swarm->set_swarm_peers({&peer, 1}, {});
  }
}

SwarmNetwork::Member& SwarmNetwork::add(SwarmOptions options) {
  options.meeting_id = meeting;
  // The last eight bytes hold the member's index, from which member() finds it without a search;
  // the random ones before them spread the ids.
  options.self = IdentityKey::from_prefix(concat(random_.bytes(24), big_endian(members_.size())));
  Member& added = members_.emplace_back(Member{.id = options.self,
                                               .config = options.config,
                                               .swarm = SwarmMember(options, timeline_.now()),
                                               .latency = 5ms + from_millis(random_.below(30))});
  timeline_.every(SwarmMember::tick_interval, [this, &added] {
    if (added.swarm) tick(added);
    return added.swarm.has_value();
  });
  return added;
}

SwarmNetwork::Member& SwarmNetwork::member(const IdentityKey& id) {
  return members_.at(load_big_endian<std::uint64_t>(ByteView{id}.last(8)));
}

void SwarmNetwork::publish() {
  const SegmentSeq seq = published_.size();
  // Noted before the chunks go out, since tick looks up this time by sequence number to work out a
  // layer's delay.
  published_.push_back(timeline_.now());
  for (Layer layer = 0; layer < layer_count; ++layer) {
    for (const Bytes& chunk : view_chunks({seq, layer}, content_of({seq, layer}))) {
      seed().swarm->on_page_datagram(timeline_.now(), chunk);
    }
  }
}

void SwarmNetwork::tick(Member& at) {
  at.swarm->tick(timeline_.now());
  // These go first, so that their bytes are already in the backlog that release_pieces asks about.
  // A crashed peer is reported as having no backlog value at all.
  transmit(at, at.swarm->take_sends());
  if (at.swarm->has_pieces()) {
    transmit(at, at.swarm->release_pieces(timeline_.now(), [&](const IdentityKey& peer) {
      return member(peer).swarm ? std::optional{at.backlog[peer]} : std::nullopt;
    }));
  }
  for (const Bytes& chunk : at.swarm->take_view_chunks()) {
    const auto finished = at.page.add_chunk(chunk);
    if (!finished) continue;
    if (finished->layer == content_of(finished->id)) {
      // If a layer is finished twice, emplace keeps the delay of the first time.
      at.shown.emplace(finished->id, timeline_.now() - published_.at(finished->id.seq));
    } else {
      ++at.corrupt_layers;
    }
  }
}

void SwarmNetwork::transmit(Member& from, std::vector<SwarmSend> sends) {
  for (SwarmSend& send : sends) {
    Member& to = member(send.peer);
    const Micros sending = occupy(from.uplink_free, timeline_.now(), send.message.size(), from.config.upload_kbps);
    // A lost message has already used up its uplink time, but it never enters the backlog, as no
    // delivery would take it out again.
    if (!send.reliable && random_.uniform_f64() < unreliable_loss) continue;
    from.backlog[to.id] += send.message.size();

    timeline_.after(sending + from.latency + to.latency, [this, &from, &to, bytes = std::move(send.message)]() mutable {
      // The downlink is booked on arrival rather than on sending, so messages from several senders
      // queue in the order they reach the receiver.
      const Micros receiving = occupy(to.downlink_free, timeline_.now(), bytes.size(), to.config.down_kbps);
      timeline_.after(receiving, [this, &from, &to, message = std::move(bytes)] {
        // Comes before the check for a crash, so that bytes sent to a dead member do not stay in
        // the sender's backlog.
        from.backlog[to.id] -= message.size();
        if (!to.swarm) return;
        to.swarm->on_message(timeline_.now(), from.id, message);
        transmit(to, to.swarm->take_sends());
      });
    });
  }
}

}  // namespace tvq::test
