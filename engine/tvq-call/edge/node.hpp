#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tvq-call/edge/capacity.hpp"
#include "tvq-call/edge/choice.hpp"
#include "tvq-call/edge/keys.hpp"
#include "tvq-call/edge/wire.hpp"
#include "tvq-call/stage.hpp"
#include "tvq/foundation/random.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq::call {

struct EdgeConfig {
  PeerName id;
  std::string meeting_id;
  /// The last-resort entry into the tree.
  PeerName invite_host_id;
  /// The user's call identity, by which the node notices an invitation to the stage.
  std::optional<MemberId> identity_id;
  /// The anchor of every card check.
  IdentityKey invite_host_sig_pub;
  double upload_kbps = 0;
  std::optional<double> upload_share;
  /// A parent silent for longer than this is given up.
  Millis silent{500};
  bool metered = false;
  bool super_relay = false;
  /// Ask for the lowest video layer only.
  bool low = false;
  /// A root of the tree, fed by `set_source` and not by a parent.
  bool core = false;
};

namespace edge_event {

struct Welcomed {
  PeerName parent;
  bool low = false;
  std::size_t depth = 0;
  /// What the join cost: peers dialled, and bytes received from them.
  std::uint32_t hops = 0;
  std::uint64_t bytes = 0;
};
struct Failover {
  PeerName dead;
};
/// Every candidate failed; the node starts over shortly.
struct Lost {};
/// The card invites this user to the stage.
struct Invited {};

}  // namespace edge_event

using EdgeEvent = std::variant<edge_event::Welcomed, edge_event::Failover, edge_event::Lost, edge_event::Invited>;

namespace edge_output {

/// A frame to send reliably.
struct Send {
  PeerName peer;
  Bytes frame;
};
/// A peer to connect to ahead of need.
struct Warm {
  PeerName peer;
};
/// The node's links changed: media comes from `parent` and goes to `children`.
struct Links {
  std::map<PeerName, SlotKind> children;
  std::optional<PeerName> parent;

  bool operator==(const Links&) const = default;
};
/// The card or the keys that a viewer got from its parent changed. Both name publishers by sender index.
struct Stage {
  StageContent content;
  KeySets keys;
};

}  // namespace edge_output

using EdgeOutput =
    std::variant<edge_output::Send, edge_output::Warm, EdgeEvent, edge_output::Stage, edge_output::Links>;

struct EdgeStats {
  std::optional<PeerName> parent;
  std::size_t children = 0;
  std::size_t depth = 0;
  bool low = false;
  bool audio_slot = false;
  std::size_t state_bytes = 0;
  std::uint64_t ctl_bytes = 0;
  bool welcomed = false;
  std::size_t epochs = 0;
};

/// One node of the tree that carries a live stream from the meeting's core to its audience.
///
/// A node knows its parent, its ancestors, a few standbys, the stage card and the publishers' keys: never the
/// roster. Media and cards are signed at their source, so a relay can only withhold them, and then its children
/// fail over. Follow every call with `take_outgoing`.
class EdgeNode {
 public:
  static constexpr Millis tick_interval{250};

  /// `random` gives the link key pair and every nonce, and must outlive the node.
  EdgeNode(EdgeConfig config, Instant now, RandomSource& random);

  /// Starts a join through `entries`. A parent is kept until another one welcomes the node.
  void join(Instant now, PeerNames entries);

  /// Feeds a core node from its meeting session, which has already checked the card.
  void set_source(StageCard card, Chain chain, const KeySets& keys, PeerNames core_peers);

  void on_message(Instant now, const PeerName& from, ByteView frame);
  void on_link_closed(Instant now, const PeerName& peer);

  /// Says when media last came from the parent, which is judged by that and by its word that it is there ("up").
  /// Call it just before `tick`.
  void on_parent_media(Instant last_heard);
  /// Says when media last went to a child. While the stream is quiet here too, a child that gets none hears from
  /// the node at every tick, so that it does not take the quiet for a dead parent. Call it just before `tick`.
  void on_media_sent(const PeerName& child, Instant at);
  /// Says when media last opened under a key of the epoch. A parent's keys never push out an epoch in use.
  void on_epoch_used(std::int64_t epoch, Instant at);
  /// The links and the stage are reported again at the next `take_outgoing`, for a media plane opened anew.
  void report_again();
  [[nodiscard]] PeerNames children() const;

  void tick(Instant now);

  /// Says goodbye on every link; afterwards the node ignores all input.
  void leave();

  [[nodiscard]] std::vector<EdgeOutput> take_outgoing();

  [[nodiscard]] std::optional<PeerName> parent() const;
  [[nodiscard]] EdgeStats stats() const;

 private:
  struct Parent {
    PeerName name;
    EdgeLinkKey link_key;
    bool low = false;
    bool audio = false;
    Millis since{};
    Millis last_heard{};
    /// The newest media from it, during this stay.
    std::optional<Millis> media;
  };

  struct Joining {
    PeerNames candidates;
    bool failover = false;
    /// The peer being dialled, and when it runs out of time.
    PeerName target;
    Millis deadline{};
    std::uint32_t hop = 0;
    std::uint64_t bytes = 0;
  };

  struct Rejoin {
    Millis at{};
    PeerNames candidates;
  };

  struct HeldCard {
    StageCard card;
    std::optional<Chain> chain;
    StageContent content;
  };

  // Towards the children.
  void serve_hello(Millis now, const PeerName& from, const edge_message::Hello& hello);
  bool admit_hello(Millis now);
  [[nodiscard]] bool may_adopt(const PeerName& joiner) const;
  [[nodiscard]] PeerNames child_standbys() const;
  [[nodiscard]] bool speaks_for(Millis now, const EdgeChild& child) const;
  bool drop_child(const PeerName& name);
  void hold_card(HeldCard card);
  void pass_on_keys();

  // Towards the parent.
  void start_join(Millis now, PeerNames candidates, bool failover = false);
  void try_next(Millis now);
  void back_off(Millis now);
  void on_answer(Millis now, const EdgeMessage& message, Joining& join);
  void on_welcome(Millis now, const edge_message::Welcome& welcome, const Joining& join);
  void on_parent_message(Millis now, const EdgeMessage& message, Parent& parent);
  void parent_lost(Millis now);
  void set_up(PeerNames up, const PeerNames& standbys);
  void take_card(const StageCard& card, const std::optional<Chain>& chain);
  /// From a new parent, the keys replace those of the old one but for the epochs in use.
  void take_keys(Millis now, const EdgeLinkKey& link_key, std::string_view bundle, bool new_parent = false);
  [[nodiscard]] std::set<std::int64_t> epochs_in_use(Millis now) const;
  void beat();

  void send(const PeerName& peer, const EdgeMessage& message);
  void send_to_children(const EdgeMessage& message);
  [[nodiscard]] Millis clock(Instant now) const;
  [[nodiscard]] std::size_t state_bytes() const;

  EdgeConfig config_;
  Instant opened_;
  RandomSource* random_;
  EdgeKeyPair key_pair_;
  bool alive_ = true;

  std::optional<HeldCard> card_;
  KeySets key_sets_;
  /// When media last opened under each epoch held.
  std::map<std::int64_t, Millis> key_use_;
  bool stage_changed_ = false;
  bool invited_ = false;

  EdgeCapacity capacity_;
  std::map<PeerName, EdgeLinkKey> link_keys_;
  /// When media last went to each child.
  std::map<PeerName, Millis> fed_;
  PeerNames core_peers_;
  Millis hello_window_{};
  std::uint32_t hello_count_ = 0;

  std::optional<Parent> parent_;
  PeerNames up_;  // the parent first; kept after its loss, as the way back into the tree
  PeerNames standbys_;
  std::optional<PeerName> warm_;
  std::optional<Joining> joining_;
  std::optional<Rejoin> rejoin_;
  Refusals refusals_;
  Millis last_upgrade_{};
  Millis last_beat_{};

  std::size_t depth_ = 0;  // at the last welcome; 0 before the first
  std::uint64_t ctl_bytes_ = 0;
  edge_output::Links reported_;
  std::vector<EdgeOutput> outgoing_;
};

}  // namespace tvq::call
