/*
 * Carries media packets between the local page and the peers: it numbers, seals and signs what the
 * page sends, and checks, relays, opens and reorders what peers send. A received packet is first
 * verified against the card or the stage, then tested for repeats, then passed on still sealed and
 * signed, and only after that decrypted for the page. Keys, signers and peers arrive through the
 * setters, which also drop state that belongs to those who are gone. Both paths meet in `fan_out`,
 * which picks the receivers of each packet.
 */
#include "tvq-call/media/meet_plane.hpp"

#include <algorithm>
#include <ranges>

#include "tvq/foundation/base64.hpp"
#include "tvq/foundation/crypto/curve.hpp"
#include "tvq/foundation/hex.hpp"

namespace tvq::call {
namespace {

// Prefixed to whatever is signed, so that a signature made with the same key for another purpose
// does not pass for one on media.
constexpr std::string_view signing_context = "tavrin-mm|";
constexpr std::uint8_t audio_kind = 0;

// The header holds the origin in bytes 0 to 7, this number in 8 to 11, the kind with the signed
// flag in 12 and the layer in 13. Callers check the length first.
std::uint32_t seq_of(ByteView packet) { return load_big_endian<std::uint32_t>(packet.subspan(8)); }

Origin origin_in(ByteView packet) {
  Origin origin{};
  std::ranges::copy(packet.first(origin.size()), origin.begin());
  return origin;
}

bool is_signed(ByteView packet) {
  // The length is tested first, so byte 12 exists when it is read and a signature can be cut off
  // without reaching into the header.
  return packet.size() >= media_header_bytes + media_signature_bytes && (packet[12] & media_signed_flag) != 0;
}

Bytes signed_message(ByteView body) {
  Bytes message(signing_context.begin(), signing_context.end());
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

// Adds the time from its construction to the end of the scope, so that early returns are measured
// as well. A copy would count the same packet twice.
class Timer {
 public:
  explicit Timer(MediaStats& stats) : stats_(stats) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() {
    const auto spent = std::chrono::steady_clock::now() - start_;
    stats_.hot_ns += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
    ++stats_.hot_packets;
  }

 private:
  MediaStats& stats_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

Origin origin_of(const IdentityKey& identity) { return origin_in(identity); }

// For origins that the card names. The signature proves who sent the packet; the last test also
// ties the key id to that sender, so that one member cannot send under another's index.
CardVerdict check_card(const MediaCard& card, ByteView packet) {
  if (packet.size() < media_header_bytes) return CardVerdict::Malformed;
  const auto entry = card.find(origin_in(packet));
  if (entry == card.end()) return CardVerdict::Unknown;
  if (!is_signed(packet)) return CardVerdict::Unsigned;
  const ByteView body = packet.first(packet.size() - media_signature_bytes);
  if (!crypto::ed25519_verify(entry->second.key, signed_message(body), packet.last(media_signature_bytes))) {
    return CardVerdict::BadSignature;
  }
  const auto header = sframe_decode_header(body.subspan(media_header_bytes));
  if (!header) return CardVerdict::Malformed;
  return sender_index_of(header->kid) == entry->second.sender_index ? CardVerdict::Accepted : CardVerdict::KidMismatch;
}

// Signers are held by sender index here, so the frame header has to be read before the signature
// can be checked. The origin is not compared with anything; `stage_origin_fits` does that for
// accepted packets.
CardVerdict check_stage(const StageSigners& signers, ByteView packet) {
  if (packet.size() < media_header_bytes) return CardVerdict::Malformed;
  if (!is_signed(packet)) return CardVerdict::Unsigned;
  const ByteView body = packet.first(packet.size() - media_signature_bytes);
  const auto header = sframe_decode_header(body.subspan(media_header_bytes));
  if (!header) return CardVerdict::Malformed;
  const auto signer = signers.find(sender_index_of(header->kid));
  if (signer == signers.end()) return CardVerdict::Unknown;
  return crypto::ed25519_verify(signer->second, signed_message(body), packet.last(media_signature_bytes))
             ? CardVerdict::Accepted
             : CardVerdict::BadSignature;
}

MediaPeers tree_media_peers(const edge_output::Links& links) {
  MediaPeers peers;
  const auto add = [&](const PeerName& name, MediaPeer entry) {
    IdentityKey id;
    // Names are identities in hex, two digits a byte. Any other name is left out and gets no
    // media.
    if (name.size() == 2 * id.size() && hex::decode_into(name, id)) peers[id] = std::move(entry);
  };
  for (const auto& [name, slot] : links.children) {
    switch (slot) {
      case SlotKind::Full:
        add(name, {.tiles = std::nullopt, .max_layer = 2, .audio = true});
        break;
      case SlotKind::Low:
        add(name, {.tiles = std::nullopt, .max_layer = 0, .audio = true});
        break;
      case SlotKind::Audio:
        // An empty set admits no origin's video, whereas the absent set of the other slots admits
        // all; audio ignores the set.
        add(name, {.tiles = std::set<Origin>{}, .max_layer = 0, .audio = true});
        break;
    }
  }
  // Nothing goes back up; the entry is there so that the parent's media are taken.
  if (links.parent) add(*links.parent, {.tiles = std::set<Origin>{}, .max_layer = 0, .audio = false});
  return peers;
}

void sign_packet(const CallIdentity& identity, Bytes& packet) {
  // Set before signing, because the signature covers the flag and the receiver checks the body
  // with it set.
  packet[12] |= media_signed_flag;
  const Signature signature = identity.sign(signed_message(packet));
  packet.insert(packet.end(), signature.begin(), signature.end());
}

// Undoes `sign_packet` for the page: the signature is cut off and the flag cleared. Relayed copies
// keep both.
Bytes unsigned_view(ByteView packet) {
  if (!is_signed(packet)) return {packet.begin(), packet.end()};
  Bytes view(packet.begin(), packet.end() - media_signature_bytes);
  view[12] &= static_cast<std::uint8_t>(~media_signed_flag);
  return view;
}

// Bit d of the mask stands for the counter `highest_ - d`. With 100 as the highest, 97 sets bit 3;
// when 102 arrives, the mask moves by 2 and 97 is found at bit 5. A second 97 is then refused.
bool ReplayWindow::accept(std::uint64_t counter) {
  const auto bit = [this](std::uint64_t d) { return (mask_.at(d / 64) >> (d % 64)) & 1U; };
  const auto set = [this](std::uint64_t d) { mask_.at(d / 64) |= std::uint64_t{1} << (d % 64); };
  if (!started_) {
    started_ = true;
    highest_ = counter;
    mask_ = {1, 0};
    return true;
  }
  if (counter <= highest_) {
    const std::uint64_t d = highest_ - counter;
    // A counter older than the window cannot be told from a repeat, so it is refused as well.
    if (d >= span || bit(d) != 0) return false;
    set(d);
    return true;
  }
  const std::uint64_t shift = counter - highest_;
  if (shift >= span) {
    mask_ = {};
  } else if (shift >= 64) {
    // A case of its own, since shifting a 64-bit word by 64 or more is undefined. For a shift of
    // 70, the low word becomes the high one, moved by 6.
    mask_ = {0, mask_[0] << (shift - 64)};
  } else {
    // The shift is 1 to 63 here, so `64 - shift` is valid too; it carries the top bits of the low
    // word into the high one.
    mask_ = {mask_[0] << shift, (mask_[1] << shift) | (mask_[0] >> (64 - shift))};
  }
  highest_ = counter;
  set(0);
  return true;
}

ReorderBuffer::Released ReorderBuffer::push(std::uint32_t seq, Bytes packet) {
  Released released;
  if (!started_) {
    started_ = true;
    next_ = seq;
  }
  // The signed difference survives the wrap: after 0xFFFFFFFF, the number 2 is 3 ahead. What is
  // behind `next_` was released or skipped already and is dropped.
  if (static_cast<std::int32_t>(seq - next_) < 0) return released;
  released.out_of_order = seq != next_;
  waiting_.insert_or_assign(seq, std::move(packet));
  // Releases the run that starts at `next_`, and jumps a gap only when more than `max_waiting`
  // packets are held. With a limit of 2, `next_` at 5 and 7, 8, 9 waiting, it skips 2 and releases
  // all three.
  while (true) {
    if (const auto found = waiting_.find(next_); found != waiting_.end()) {
      released.packets.push_back(std::move(found->second));
      waiting_.erase(found);
      ++next_;
    } else if (waiting_.size() > max_waiting) {
      // The lowest seq after `next_`, in the order of the wrapping counter.
      const auto lowest =
          std::ranges::min(waiting_ | std::views::keys, {}, [this](std::uint32_t s) { return s - next_; });
      released.skipped += lowest - next_;
      next_ = lowest;
    } else {
      break;
    }
  }
  return released;
}

bool ReorderBuffer::far_behind(std::uint32_t seq) const {
  // Widened to 64 bits with the gap made signed before it is negated. With `next_` at 5000, number
  // 10 has a distance of -4990.
  return started_ && static_cast<std::int64_t>(static_cast<std::int32_t>(seq - next_)) < -std::int64_t{far_behind_gap};
}

// The time per packet is a whole-number average, and 0 before the first packet.
Json MediaStats::to_json() const {
  return {{"sent", sent},
          {"forwarded", forwarded},
          {"delivered", delivered},
          {"dup", dup},
          {"filtered", filtered},
          {"decryptFail", decrypt_fail},
          {"replayed", replayed},
          {"reordered", reordered},
          {"skipped", skipped},
          {"cardUnknown", card_unknown},
          {"cardUnsigned", card_unsigned},
          {"cardBadSig", card_bad_sig},
          {"cardKid", card_kid},
          {"hotNsPerPacket", hot_packets == 0 ? 0 : hot_ns / hot_packets},
          {"hotPackets", hot_packets}};
}

void MeetPlane::set_send_key(ByteView base_key, std::uint64_t kid, std::optional<CallIdentity> signer) {
  const bool same = sender_ && sender_->kid == kid && std::ranges::equal(sender_->base_key, base_key);
  // The counter goes into the nonce of each frame, so giving the same key again must not restart
  // it; that would reuse nonces. The signer may change without touching it.
  const std::uint64_t counter = same ? sender_->counter : 0;
  sender_.emplace(Sender{.key = sframe_derive_keys(base_key, kid),
                         .base_key = {base_key.begin(), base_key.end()},
                         .kid = kid,
                         .counter = counter,
                         .signer = std::move(signer)});
}

void MeetPlane::set_receive_keys(std::span<const ReceiveKey> keys) {
  for (const ReceiveKey& entry : keys) {
    std::vector<OriginKey>& held = keys_[entry.origin];
    std::erase_if(held, [&](const OriginKey& key) { return key.kid == entry.kid; });
    // The front is the newest key, which `open` falls back to and `newest_key` compares with.
    // Giving ids 1, 2, 3 leaves 3, 2, 1, and a limit of 2 then drops 1.
    held.insert(held.begin(), OriginKey{.kid = entry.kid, .key = sframe_derive_keys(entry.base_key, entry.kid)});
    while (held.size() > keys_per_origin) held.pop_back();
  }
}

void MeetPlane::set_card(MediaCard card) {
  card_ = std::move(card);
  forget_unnamed_origins();
}

void MeetPlane::set_stage(const edge_output::Stage& stage) {
  StageSigners signers;
  for (const StagePublisher& publisher : stage.content.publishers) {
    const auto key = base64_decode_any(publisher.signing_key);
    IdentityKey signer;
    // A publisher whose key cannot be read gets no signer, so `check_stage` reports its packets as
    // unknown.
    if (!key || key->size() != signer.size()) continue;
    std::ranges::copy(*key, signer.begin());
    signers[publisher.sender_index] = signer;
  }
  // A publisher keeps its origin while it stays on the stage with the same key.
  std::erase_if(stage_origins_, [&](const auto& entry) {
    // Compares the old signers with the new ones, so this must run before `stage_signers_` is
    // replaced. A new key at an index frees that index for another origin.
    const auto held = stage_signers_.find(entry.first);
    const auto given = signers.find(entry.first);
    return held == stage_signers_.end() || given == signers.end() || held->second != given->second;
  });
  stage_signers_ = std::move(signers);
  forget_unnamed_origins();
  std::map<std::uint64_t, OriginKey> keys;
  for (const auto& [epoch, set] : stage.keys) {
    for (const auto& [index, base_key] : set) {
      const std::uint64_t kid = sframe_kid(index, epoch);
      // A key that stays keeps its replay window.
      if (auto held = stage_keys_.extract(kid)) {
        keys.insert(std::move(held));
      } else {
        keys.emplace(kid, OriginKey{.kid = kid, .epoch = epoch, .key = sframe_derive_keys(base_key, kid)});
      }
    }
  }
  // What was not moved over belongs to epochs or publishers no longer given, and goes away here.
  stage_keys_ = std::move(keys);
}

void MeetPlane::set_peers(MediaPeers peers) {
  peers_ = std::move(peers);
  forget_gone_peers();
}

void MeetPlane::set_tree_peers(MediaPeers peers) {
  tree_peers_ = std::move(peers);
  forget_gone_peers();
}

// Asks both peer lists, so a peer dropped from one keeps its times while the other still names it.
// Call it after a list has been replaced.
void MeetPlane::forget_gone_peers() {
  const auto gone = [this](const auto& entry) { return peer(entry.first) == nullptr; };
  std::erase_if(last_heard_, gone);
  std::erase_if(last_sent_, gone);
}

// Binds a sender index to the first origin it is seen with. If index 3 came with origin A, then
// index 3 with B is refused, and so is index 4 with A. It records the binding, so it may only see
// packets whose signature has been accepted.
bool MeetPlane::stage_origin_fits(const Origin& origin, ByteView packet) {
  const auto header = sframe_decode_header(packet.subspan(media_header_bytes));
  if (!header) return false;
  const std::uint64_t index = sender_index_of(header->kid);
  if (const auto bound = stage_origins_.find(index); bound != stage_origins_.end()) return bound->second == origin;
  const auto bound_origins = stage_origins_ | std::views::values;
  if (std::ranges::find(bound_origins, origin) != bound_origins.end()) return false;
  stage_origins_.emplace(index, origin);
  return true;
}

bool MeetPlane::newest_key(const Origin& origin, std::uint64_t kid) const {
  if (const auto held = keys_.find(origin); held != keys_.end() && !held->second.empty()) {
    return held->second.front().kid == kid;
  }
  const auto staged = stage_keys_.find(kid);
  if (staged == stage_keys_.end()) return false;
  // A stage key is the newest if no key of the same sender has a later epoch: with epochs 4 and 5
  // held for one index, only that of 5 passes.
  return std::ranges::none_of(stage_keys_, [&](const auto& entry) {
    return sender_index_of(entry.first) == sender_index_of(kid) && entry.second.epoch > staged->second.epoch;
  });
}

MeetPlane::Ordering& MeetPlane::reorder_for(const Origin& origin) {
  auto found = reorder_.find(origin);
  if (found == reorder_.end()) {
    if (reorder_.size() >= max_origins) {
      // Makes room by dropping the origin that has gone longest without a packet; `used` holds a
      // running packet count, not a time.
      reorder_.erase(std::ranges::min_element(reorder_, {}, [](const auto& entry) { return entry.second.used; }));
    }
    found = reorder_.emplace(origin, Ordering{}).first;
  }
  found->second.used = ++packets_ordered_;
  return found->second;
}

void MeetPlane::forget_unnamed_origins() {
  // With neither a card nor a stage, no origin is refused, so there is no list to forget by.
  if (card_.empty() && stage_signers_.empty()) return;
  std::erase_if(reorder_, [&](const auto& entry) {
    const auto names = stage_origins_ | std::views::values;
    return !card_.contains(entry.first) && std::ranges::find(names, entry.first) == names.end();
  });
}

// `peers_` takes precedence over `tree_peers_`, as it does in `fan_out`.
const MediaPeer* MeetPlane::peer(const IdentityKey& id) const {
  if (const auto found = peers_.find(id); found != peers_.end()) return &found->second;
  if (const auto found = tree_peers_.find(id); found != tree_peers_.end()) return &found->second;
  return nullptr;
}

std::size_t MeetPlane::send_local(ByteView datagram) {
  if (datagram.size() < loopback_header_bytes || datagram.size() > max_loopback_datagram) return 0;
  const Timer timer{stats_};
  Bytes packet(own_.begin(), own_.end());
  const std::uint32_t page_seq = load_big_endian<std::uint32_t>(datagram);
  // Continues the numbering when the page starts a new count: with `next_seq_` at 500 and the page
  // at 0, the offset is 500 and the page's 1 becomes 501. Unsigned wrapping makes this work for a
  // page number above 500 too.
  if (std::exchange(renumber_, false)) seq_offset_ = next_seq_ - page_seq;
  const std::uint32_t seq = page_seq + seq_offset_;
  // Moves forward only, so a packet that the page hands over late does not pull the numbering
  // back.
  if (static_cast<std::int32_t>(seq - next_seq_) >= 0) next_seq_ = seq + 1;
  const auto wire_seq = big_endian(seq);
  packet.insert(packet.end(), wire_seq.begin(), wire_seq.end());
  packet.insert(packet.end(), datagram.begin() + 4, datagram.begin() + loopback_header_bytes);
  // The page's header byte must not claim a signature; `sign_packet` sets the flag when there is
  // one.
  packet[12] &= static_cast<std::uint8_t>(~media_signed_flag);
  const ByteView payload = datagram.subspan(loopback_header_bytes);
  if (!sender_) {
    packet.insert(packet.end(), payload.begin(), payload.end());
  } else {
    // The counter advances with each frame, so no two frames share a nonce under this key.
    const Bytes frame = sframe_seal(sender_->key, sender_->kid, sender_->counter++, payload);
    packet.insert(packet.end(), frame.begin(), frame.end());
    // Signed after sealing, so that a relay can check the packet without holding the media key.
    if (sender_->signer) sign_packet(*sender_->signer, packet);
  }
  return fan_out(std::move(packet), nullptr);
}

std::size_t MeetPlane::fan_out(Bytes packet, const IdentityKey* excluded) {
  // The flag is masked out, otherwise signed audio would be filtered like video.
  const std::uint8_t kind = packet[12] & static_cast<std::uint8_t>(~media_signed_flag);
  const std::uint8_t layer = packet[13];
  const Origin origin = origin_in(packet);
  std::vector<IdentityKey> chosen;
  const auto consider = [&](const IdentityKey& id, const MediaPeer& entry) {
    if (excluded != nullptr && id == *excluded) return;
    // Audio depends on `audio` alone. Other media need a layer within the limit and, if a set of
    // tiles is given, an origin in it: a `max_layer` of 0 lets layer 0 through and stops layer 1.
    const bool takes =
        kind == audio_kind ? entry.audio : layer <= entry.max_layer && (!entry.tiles || entry.tiles->contains(origin));
    if (takes) {
      chosen.push_back(id);
    } else {
      ++stats_.filtered;
    }
  };
  for (const auto& [id, entry] : peers_) consider(id, entry);
  for (const auto& [id, entry] : tree_peers_) {
    // A peer in both lists is considered once, under its entry in `peers_`.
    if (!peers_.contains(id)) consider(id, entry);
  }
  (origin == own_ ? stats_.sent : stats_.forwarded) += chosen.size();
  if (!chosen.empty()) {
    const auto now = std::chrono::steady_clock::now();
    for (const IdentityKey& id : chosen) last_sent_.insert_or_assign(id, now);
  }
  // Read before `chosen` is moved away.
  const std::size_t copies = chosen.size();
  if (copies > 0) output_.to_peers(std::move(chosen), std::move(packet));
  return copies;
}

bool MeetPlane::seen_before(const Origin& origin, ByteView packet) {
  const auto header = sframe_decode_header(packet.subspan(media_header_bytes));
  // The key id is part of the identity, because a publisher that starts afresh reuses its sequence
  // numbers under a new key. A frame without a readable header gets all ones instead.
  const Seen seen{origin, header ? header->kid : ~std::uint64_t{0}, seq_of(packet)};
  if (!seen_.insert(seen).second) return true;
  seen_order_.push_back(seen);
  // The set and the queue hold the same entries; the oldest leave both, which bounds the memory.
  while (seen_order_.size() > duplicate_memory) {
    seen_.erase(seen_order_.front());
    seen_order_.pop_front();
  }
  return false;
}

// Returns the packet with its payload decrypted, or unchanged if no key applies to the origin.
// Nothing comes back when a key is lacking on a stage, when decryption fails or when the counter
// is a repeat. `kid` is set only if a key opened the packet.
std::optional<Bytes> MeetPlane::open(const Origin& origin, Bytes packet, std::chrono::steady_clock::time_point now,
                                     std::optional<std::uint64_t>& kid) {
  const ByteView frame = ByteView{packet}.subspan(media_header_bytes);
  const auto header = sframe_decode_header(frame);
  OriginKey* key = nullptr;
  if (const auto held = keys_.find(origin); held != keys_.end() && !held->second.empty()) {
    // The frame names its key; one that names none of ours gets the newest.
    auto named = std::ranges::find_if(held->second, [&](const OriginKey& k) { return header && k.kid == header->kid; });
    key = named == held->second.end() ? &held->second.front() : &*named;
  } else if (const auto staged = header ? stage_keys_.find(header->kid) : stage_keys_.end();
             staged != stage_keys_.end()) {
    key = &staged->second;
  } else if (!stage_keys_.empty() && !card_.contains(origin)) {
    ++stats_.decrypt_fail;  // a stage without this key id
    return std::nullopt;
  } else {
    return packet;
  }
  const auto opened = sframe_open(key->key, frame);
  if (!opened) {
    ++stats_.decrypt_fail;
    return std::nullopt;
  }
  // Tested only after the frame has opened, so that a forged counter cannot push the window
  // forward and shut out real frames.
  if (!key->window.accept(opened->counter)) {
    ++stats_.replayed;
    return std::nullopt;
  }
  key->opened = now;
  kid = key->kid;
  // `frame` points into this packet and must not be read from here on. The header stays, and the
  // plaintext takes the place of the sealed frame.
  packet.resize(media_header_bytes);
  packet.insert(packet.end(), opened->plaintext.begin(), opened->plaintext.end());
  return packet;
}

void MeetPlane::on_packet(const IdentityKey& from, ByteView datagram, std::chrono::steady_clock::time_point now) {
  const Timer timer{stats_};
  // Media count only from a current peer, whichever list names it.
  if (datagram.size() < media_header_bytes || peer(from) == nullptr) return;
  const Origin origin = origin_in(datagram);
  // Our own media can come back through other peers and must not be relayed again.
  if (origin == own_) return;
  if (!card_.empty() || !stage_signers_.empty()) {
    // Origins on the card are checked by the card, others by the stage. Without a stage the card
    // judges them all, and reports strangers as unknown.
    const bool on_card = card_.contains(origin) || stage_signers_.empty();
    CardVerdict verdict = on_card ? check_card(card_, datagram) : check_stage(stage_signers_, datagram);
    if (verdict == CardVerdict::Accepted && !on_card && !stage_origin_fits(origin, datagram)) {
      verdict = CardVerdict::KidMismatch;
    }
    switch (verdict) {
      case CardVerdict::Accepted:
        break;
      case CardVerdict::Unknown:
        ++stats_.card_unknown;
        return;
      case CardVerdict::Unsigned:
      case CardVerdict::Malformed:
        ++stats_.card_unsigned;
        return;
      case CardVerdict::BadSignature:
        ++stats_.card_bad_sig;
        return;
      case CardVerdict::KidMismatch:
        ++stats_.card_kid;
        return;
    }
  }
  // Comes after the verdict, so that a packet that fails the check cannot make the genuine one
  // look like a repeat.
  if (seen_before(origin, datagram)) {
    ++stats_.dup;
    return;
  }
  // Only media that a publisher signed and that is new show that the sender feeds us.
  last_heard_[from] = now;
  // Passed on before decryption and with the signature intact, so relaying needs no media key and
  // the next peer can run the same checks.
  fan_out({datagram.begin(), datagram.end()}, &from);
  if (!output_.to_page || !delivering_) return;
  std::optional<std::uint64_t> kid;
  auto deliverable = open(origin, unsigned_view(datagram), now, kid);
  if (!deliverable) return;
  const std::uint32_t seq = seq_of(datagram);
  Ordering& ordering = reorder_for(origin);
  // A publisher that started afresh numbers from the start again, under a new key. What opened under a key is no
  // replay, since the key's window refuses those: far behind and under the newest key, it begins a new order. An
  // older key's packets never do, so that the old run, played again, cannot take the order back.
  if (kid && ordering.kid && *kid != *ordering.kid && ordering.buffer.far_behind(seq) && newest_key(origin, *kid)) {
    // The fresh buffer takes the next number pushed as its start; packets still waiting in the old
    // order are dropped.
    ordering.buffer = {};
  }
  // Recorded after the comparison above, which needs the key of the previous packet.
  if (kid) ordering.kid = kid;
  ReorderBuffer::Released released = ordering.buffer.push(seq, std::move(*deliverable));
  for (const Bytes& packet : released.packets) output_.to_page(packet);
  stats_.delivered += released.packets.size();
  stats_.reordered += released.out_of_order ? 1 : 0;
  stats_.skipped += released.skipped;
}

// Gives for each epoch the latest time that any publisher's key opened a packet. Epochs whose keys
// have opened nothing are left out.
std::map<std::int64_t, std::chrono::steady_clock::time_point> MeetPlane::stage_epochs_opened() const {
  std::map<std::int64_t, std::chrono::steady_clock::time_point> opened;
  for (const auto& [kid, key] : stage_keys_) {
    if (!key.opened) continue;
    auto& last = opened[key.epoch];
    last = std::max(last, *key.opened);
  }
  return opened;
}

// Empty if nothing was sent to the peer, or if it has since left both peer lists.
std::optional<std::chrono::steady_clock::time_point> MeetPlane::last_sent(const IdentityKey& peer) const {
  const auto found = last_sent_.find(peer);
  if (found == last_sent_.end()) return std::nullopt;
  return found->second;
}

// Relates to the peer that handed the packet over, not to its origin.
std::optional<std::chrono::steady_clock::time_point> MeetPlane::last_heard(const IdentityKey& peer) const {
  const auto found = last_heard_.find(peer);
  if (found == last_heard_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tvq::call
