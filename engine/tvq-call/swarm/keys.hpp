#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvq-call/sframe.hpp"
#include "tvq-call/swarm/segment.hpp"

namespace tvq::call {

/// The SFrame base key of a new epoch, signed by the host. The key is not sealed again: it travels only inside
/// the sessions between neighbours, who all need it to watch.
struct KeyFrame {
  std::uint32_t epoch = 0;
  std::uint64_t kid = 0;
  Secret<32> key;
  Signature signature;

  bool operator==(const KeyFrame&) const = default;
};

[[nodiscard]] SecretBytes key_frame_signed_bytes(std::string_view meeting_id, const KeyFrame& frame);

/// The seed's side: seals and signs segments.
class SwarmSealer {
 public:
  SwarmSealer(std::string meeting_id, const CallIdentity& host, ByteView base_key, std::uint64_t kid);

  /// Seals with this key from now on, and returns the frame that tells the viewers.
  [[nodiscard]] KeyFrame change_key(std::uint32_t epoch, const Secret<32>& base_key, std::uint64_t kid);

  /// The id is the nonce: seal each one at most once under one key.
  [[nodiscard]] Segment seal_segment(SegmentId id, ByteView plaintext) const;

 private:
  std::string meeting_id_;
  CallIdentity host_;
  SFrameKey key_;
  std::uint64_t kid_;
};

/// A viewer's side: checks what the host signed, and opens segments.
class SwarmKeyRing {
 public:
  SwarmKeyRing(std::string meeting_id, const IdentityKey& host_key);

  /// Makes this the current key. The two before it are kept for the segments that are still on their way.
  void install(ByteView base_key, std::uint64_t kid);

  /// Installs the frame's key if the host signed it.
  bool accept_key_frame(const KeyFrame& frame);

  [[nodiscard]] bool verify(const Segment& segment) const { return verify_segment(host_key_, meeting_id_, segment); }

  /// Nothing if no key fits, or the frame was sealed as another segment.
  [[nodiscard]] std::optional<Bytes> open_segment(SegmentId id, ByteView sealed) const;

 private:
  std::string meeting_id_;
  IdentityKey host_key_;
  std::vector<SFrameKey> keys_;  // newest first
};

}  // namespace tvq::call
