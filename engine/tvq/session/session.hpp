#pragma once

#include "tvq/foundation/crypto.hpp"
#include "tvq/foundation/result.hpp"
#include "tvq/session/replay_window.hpp"

namespace tvq {

enum class SessionError : std::uint8_t {
  Truncated = 0,
  BadKeyPhase = 1,
  Replayed = 4,  ///< Accepted before, or too old to tell.
  DecryptFailed = 5,
};

/// Seals and opens the packets of one connection:
///
///   01 10 | session id (8) | key phase (1) | packet number (8) | sealed, padded plaintext
///
/// The header is authenticated. Each direction moves to a new key at fixed intervals, which the phase bit announces.
class Session {
 public:
  static constexpr std::size_t header_size = 19;
  /// The largest padding size; anything longer goes out as it is.
  static constexpr std::size_t max_padded_size = 1180;
  static constexpr std::uint64_t packets_per_key = 1 << 20;

  struct Sealed {
    std::uint64_t number;
    Bytes packet;
  };

  struct Opened {
    std::uint64_t number;
    Bytes plaintext;  ///< With its padding of zeros.
  };

  /// `session_id` goes into every outgoing header: it is the id under which the peer files this connection.
  Session(Suite suite, const Secret<32>& send_key, const Secret<32>& receive_key, std::uint64_t session_id);

  /// Wipes the plaintext.
  [[nodiscard]] Sealed seal(Bytes plaintext);

  /// A failure changes nothing.
  [[nodiscard]] std::expected<Opened, SessionError> open(ByteView packet);

  /// Moves the sending side to its next key, as `seal` does by itself when the current one is used up.
  void next_send_key();

  [[nodiscard]] std::uint64_t next_packet_number() const { return next_number_; }

 private:
  struct PhaseKey {
    PhaseKey(Suite suite, const Secret<32>& key, bool key_phase) : secret(key), aead(suite, key), phase(key_phase) {}

    Secret<32> secret;
    crypto::AeadKey aead;
    bool phase;
  };

  [[nodiscard]] PhaseKey next_phase_key(const PhaseKey& current) const;

  Suite suite_;
  std::uint64_t id_;
  PhaseKey send_key_;
  PhaseKey receive_key_;
  std::optional<PhaseKey> previous_receive_key_;  // For packets that the key change overtook.
  ReplayWindow window_;
  std::uint64_t next_number_ = 0;
  std::uint64_t sealed_under_key_ = 0;
};

}  // namespace tvq
