#pragma once

#include "tvq/client/addresses.hpp"
#include "tvq/transport/framing.hpp"

namespace tvq {

/// What travels on a connection's streams, in frames.
namespace stream {
constexpr StreamId messages{0};
constexpr StreamId app_packets{6};
constexpr StreamId attestations{12};
}  // namespace stream

/// What travels in a connection's datagrams.
namespace channel {
constexpr std::uint64_t call_media = 7;
constexpr std::uint64_t typing = 8;
constexpr std::uint64_t app_packets = 9;
constexpr std::uint64_t meeting_media = 10;
}  // namespace channel

enum class CloseCode : std::uint8_t { Done = 0, BrokenFraming = 1, Unwelcome = 2 };

/// One message off a stream.
struct Frame {
  IdentityKey peer;
  StreamId stream;
  Bytes body;
};

/// A peer in session through a live link. It may send application packets and media, but no messages.
struct Guest {
  ConvId target;
  /// We issued the link.
  bool host = false;
};

/// Every connection whose handshake is complete, and the one that serves as each peer's session.
/// docs/client.md tells how a connection moves through its roles.
class Sessions {
 public:
  static constexpr std::size_t max_guests = 256;

  Sessions(Context& context, Addresses& addresses) : context_(context), addresses_(addresses) {}

  // Using sessions.

  [[nodiscard]] const std::map<IdentityKey, ConnectionId>& peer_sessions() const { return current_; }
  [[nodiscard]] bool has_connection(const IdentityKey& peer) const { return current_.contains(peer); }

  /// Null without a session. The mutable form tells the node to look for work, so readers take the other.
  [[nodiscard]] Connection* peer_connection(const IdentityKey& peer);
  [[nodiscard]] const Connection* peer_connection(const IdentityKey& peer) const;
  [[nodiscard]] std::optional<PacketPath> path(const IdentityKey& peer) const;
  [[nodiscard]] bool is_relayed(const IdentityKey& peer) const;
  /// Whether the session's message stream holds less unacknowledged data than a congestion window and `lead` more.
  /// False without a session.
  [[nodiscard]] bool has_room(const IdentityKey& peer, std::uint64_t lead) const;

  /// How the peer's session came about; null without one.
  [[nodiscard]] const node::SessionUp* handshake(const IdentityKey& peer) const;

  // These are false without a session.
  bool send_frame(const IdentityKey& peer, StreamId stream, ByteView body);
  /// Also false for a datagram that is too long.
  bool send_datagram(const IdentityKey& peer, std::uint64_t channel, ByteView data);
  /// An unreliable packet goes as a datagram if it fits, or else on the stream unless that is backed up.
  bool send_app_packet(const IdentityKey& peer, ByteView packet, bool reliable);
  bool send_media_packet(const IdentityKey& peer, ByteView packet);

  [[nodiscard]] const std::map<IdentityKey, Guest>& guests() const { return guests_; }
  /// False when there is no room.
  [[nodiscard]] bool add_guest(const IdentityKey& peer, const Guest& guest);
  void remove_guest(const IdentityKey& peer) { guests_.erase(peer); }

  // From handshake to session.

  /// Takes in a connection, which waits until the peer is known to have it too.
  void open(Instant now, node::SessionUp handshake);
  /// The next connection that the peer is known to have. The caller gives it its role or closes it.
  [[nodiscard]] std::optional<node::SessionUp> take_confirmed();
  [[nodiscard]] bool awaits_confirmation(const PskId& psk_id) const;
  /// Whether another connection with the same peer and key was opened within the last minute.
  [[nodiscard]] bool is_repeat(Instant now, const node::SessionUp& handshake) const;

  /// Sets a connection aside, with what it sends, until the user decides about its peer.
  void hold_in_lobby(ConnectionId id);
  [[nodiscard]] std::vector<ConnectionId> lobby_connections(const IdentityKey& peer) const;

  /// Lets a connection compete for being its peer's session. `newcomer` tells that it has made the peer a contact or
  /// a guest.
  void contend(Instant now, ConnectionId id, bool newcomer);

  struct Verdict {
    IdentityKey peer;
    /// The connection has become the session, or it has changed what the peer is to us.
    bool starts_session = false;
    /// What the connection received while it waited.
    std::vector<Frame> frames;
  };

  /// The next contest that can be decided.
  [[nodiscard]] std::optional<Verdict> take_verdict(Instant now);

  /// Sends a frame on a connection that need not be a session.
  void send_on(ConnectionId id, StreamId stream, ByteView body);

  // What connections deliver.

  /// The frames to handle now. Those of a waiting connection are held back.
  [[nodiscard]] std::vector<Frame> read(ConnectionId id, StreamId stream);
  /// The peer of a connection whose traffic counts.
  [[nodiscard]] std::optional<IdentityKey> admitted_peer(ConnectionId id) const;
  /// The connection has ended by itself.
  void on_closed(ConnectionId id);

  // Ending.

  void close(ConnectionId id, CloseCode code);
  /// Closes it after `grace`, ignoring whatever else it receives.
  void turn_away(Instant now, ConnectionId id, Micros grace);
  /// Closes every connection with the peer.
  void close_all(const IdentityKey& peer, CloseCode code);
  /// Closes the direct connections that show our address to someone who may not see it.
  void close_revealing(const Protect& protect);

  /// Whether a connection runs through a relay under this key.
  [[nodiscard]] bool uses_binding(const BindingKey& key) const;

  // Upkeep.

  /// Pings for a few seconds, until the peer answers.
  void probe(Instant now, const IdentityKey& peer);

  /// Tunes keepalives, ends dead sessions, and returns the peers that have just gone quiet.
  [[nodiscard]] std::vector<IdentityKey> maintain(Instant now);
  void tick(Instant now);
  [[nodiscard]] Deadline next_deadline() const;

 private:
  enum class Role : std::uint8_t { Unconfirmed, InLobby, Contender, Current, Superseded, TurnedAway };

  struct Record {
    node::SessionUp handshake;
    Instant opened;
    Role role = Role::Unconfirmed;
    std::map<StreamId, messaging::FrameReader> readers;

    std::vector<Frame> held;
    std::size_t held_size = 0;

    Instant contending_since;
    bool newcomer = false;
    Instant probing_since;
    /// When we noticed that packets were out, if nothing has come back since.
    std::optional<Instant> unanswered_since;
    bool quiet = false;
  };

  [[nodiscard]] const Connection* view(ConnectionId id) const { return std::as_const(context_.node).connection(id); }
  [[nodiscard]] bool heard_since(ConnectionId id, Instant moment) const;
  [[nodiscard]] std::vector<ConnectionId> connections_of(const IdentityKey& peer) const;
  [[nodiscard]] std::optional<bool> wins(const Record& contender, bool time_is_up) const;
  void supersede(Instant now, ConnectionId id);
  void tune_keepalives(Instant now);

  Context& context_;
  Addresses& addresses_;

  std::map<ConnectionId, Record> records_;
  std::map<IdentityKey, ConnectionId> current_;
  std::map<IdentityKey, Guest> guests_;

  std::set<ConnectionId> unconfirmed_;
  /// By the time at which each wins unless the session that it challenges has shown life.
  DeadlineQueue<ConnectionId> contenders_;
  DeadlineQueue<ConnectionId> closes_;
  DeadlineQueue<ConnectionId> probes_;
};

}  // namespace tvq
