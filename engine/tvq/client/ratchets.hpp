#pragma once

#include <map>
#include <set>

#include "tvq-ratchet/ratchet.hpp"

namespace tvq {

class KvStore;

/// What a ratchet with a contact starts from. It differs from one session to the next, as the exporter does.
[[nodiscard]] Secret<32> ratchet_secret(const Secret<32>& session_exporter, const Secret<32>& contact_secret);

/// One double ratchet for each peer, and those that this side has begun. Every change is stored before the call
/// returns. Failures carry no reason and change nothing.
class RatchetStore {
 public:
  /// For the peer's `accept`.
  struct Start {
    RatchetSessionId session_id;
    RatchetOffer offer;
  };

  struct Decrypted {
    Bytes plaintext;
    bool established = false;  ///< This message completed a start that `begin` made.
  };

  /// Skips entries that cannot be read. `store` and `random` must outlive the result.
  [[nodiscard]] static RatchetStore load(KvStore& store, const IdentityKey& own, RandomSource& random);

  /// An established ratchet stays in use until the peer's first message completes the start. Beginning again from the
  /// same secret repeats the same offer.
  [[nodiscard]] Start begin(const IdentityKey& peer, const Secret<32>& secret);

  /// Replaces any ratchet with the peer. False when the start was not made from `secret`, its keys are unusable, or
  /// the store cannot be written.
  [[nodiscard]] bool accept(const IdentityKey& peer, const Secret<32>& secret, const Start& start);

  /// Nothing without an established ratchet, or when the advanced state cannot be stored.
  [[nodiscard]] std::optional<Bytes> encrypt(const IdentityKey& peer, ByteView plaintext);

  [[nodiscard]] std::optional<Decrypted> decrypt(const IdentityKey& peer, ByteView message);

  void forget(const IdentityKey& peer);

  /// Zeros without an established ratchet, even while a start is pending.
  [[nodiscard]] RatchetSessionId session_id(const IdentityKey& peer) const;

  /// The messages sealed since the peer's last turn. It cannot skip over more than a thousand that it never got.
  [[nodiscard]] std::uint32_t unanswered(const IdentityKey& peer) const;

  /// Whether a message from the peer has lain further ahead in its chain than we may skip, since the ratchet last
  /// opened one. No later message of that chain will open either: only a new start mends it.
  [[nodiscard]] bool lost_track(const IdentityKey& peer) const { return lost_track_.contains(peer); }

  /// The id of a start made from `secret`.
  [[nodiscard]] static RatchetSessionId session_id_for(const Secret<32>& secret);

 private:
  struct RatchetEntry {
    RatchetState state;
    RatchetSessionId session_id;
    bool confirmed = false;  // A message from the peer has been opened with it.
  };

  struct PendingRatchet {
    RatchetSessionId session_id;
    Secret<32> secret;
    RatchetInitKeys keys;
  };

  RatchetStore(KvStore& store, const IdentityKey& own, RandomSource& random)
      : store_(&store), random_(&random), own_(own) {}

  [[nodiscard]] static std::optional<RatchetEntry> decode_entry(ByteView value);
  [[nodiscard]] static std::optional<PendingRatchet> decode_pending(ByteView value);

  [[nodiscard]] RatchetParams params(const IdentityKey& peer, const Secret<32>& secret) const;
  [[nodiscard]] std::optional<Decrypted> complete_start(const IdentityKey& peer, ByteView message);
  [[nodiscard]] bool persist(const IdentityKey& peer, const RatchetEntry& entry);

  KvStore* store_;
  RandomSource* random_;
  IdentityKey own_;
  std::map<IdentityKey, RatchetEntry> established_;
  std::map<IdentityKey, PendingRatchet> pending_;
  std::set<IdentityKey> lost_track_;
};

}  // namespace tvq
