#pragma once

#include "tvq/transport/node/connections.hpp"

namespace tvq {

struct HandshakeStats {
  std::uint64_t cookie_challenges = 0;
  std::uint64_t cookies_passed = 0;
};

/// What both roles of the handshake work with.
struct HandshakeContext {
  NodeOutput& out;
  ConnectionTable& connections;
  RandomSource& random;
  const NodeConfig& config;
  const crypto::SigningKey& identity;
};

/// The handshakes that this node has started.
class Initiations {
 public:
  static constexpr unsigned max_attempts = 8;

  explicit Initiations(const HandshakeContext& context) : node_(context) {}

  ConnectionId start(Instant now, const PacketPath& path, const PskId& psk_id, const Secret<32>& psk,
                     const std::optional<IdentityKey>& expected_peer);
  void cancel(const PskId& psk_id);
  [[nodiscard]] bool is_pending(const PacketPath& path, const PskId& psk_id) const;

  // `body` is what follows the connection id.
  void on_response(Instant now, ConnectionId id, ByteView body);
  void on_cookie_challenge(Instant now, ConnectionId id, ByteView body);
  void on_refusal(const PacketPath& path, ConnectionId id, ByteView body);

  void maintain(Instant now);
  [[nodiscard]] Deadline next_timer() const { return resends_.least(); }

 private:
  struct Pending {
    HandshakeState state;
    Bytes message1;
    node::PskNonce nonce;
    node::PskTag tag;
    PacketPath path;
    PskId psk_id;
    std::optional<IdentityKey> expected_peer;
    std::optional<Cookie> cookie;
    unsigned attempts = 1;
  };

  void send(ConnectionId id, const Pending& pending, Instant next_resend);

  HandshakeContext node_;
  std::map<ConnectionId, Pending> pending_;
  DeadlineQueue<ConnectionId> resends_;
};

/// The handshakes that others have started with this node.
class Responses {
 public:
  /// Beyond this many the oldest gives way. Cookies stop forged sources only, not a flood from a real one.
  static constexpr std::size_t max_pending = 4096;
  static constexpr Micros lifetime = 30s;

  Responses(const HandshakeContext& context, AddressCookies& cookies, PskTable& psks)
      : node_(context), cookies_(cookies), psks_(psks) {}

  // `body` is what follows the connection id.
  void on_initiation(Instant now, const PacketPath& path, ConnectionId initiator, ByteView body, bool has_cookie);
  void on_completion(Instant now, ConnectionId id, ByteView body);

  /// Drops what is kept of a handshake or of the connection that it became.
  void forget(ConnectionId id);

  void maintain(Instant now);
  [[nodiscard]] Deadline next_timer() const { return expiries_.least(); }

  [[nodiscard]] std::size_t pending_count() const { return pending_.size(); }
  [[nodiscard]] const HandshakeStats& stats() const { return stats_; }

 private:
  struct Origin {
    PacketPath path;
    ConnectionId initiator{};

    friend auto operator<=>(const Origin&, const Origin&) = default;
  };

  struct Pending {
    ResponderState state;
    Origin origin;
    PskId psk_id;
  };

  [[nodiscard]] bool passes_cookie_check(Instant now, const Origin& origin, ByteView cookie, ByteView message1);
  void respond(Instant now, const Origin& origin, const PskId& psk_id, const Secret<32>& psk, ByteView message1);
  void refuse(const Origin& origin, const PskId& psk_id, RefusalCode code);

  HandshakeContext node_;
  AddressCookies& cookies_;
  PskTable& psks_;
  std::map<ConnectionId, Pending> pending_;
  DeadlineQueue<ConnectionId> expiries_;
  /// A repeated initiation gets the same response, for as long as its handshake or connection lives.
  std::map<Origin, Bytes> answers_;
  std::map<ConnectionId, Origin> answered_;
  HandshakeStats stats_;
};

}  // namespace tvq
