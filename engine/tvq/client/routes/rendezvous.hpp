#pragma once

#include "tvq/client/routes/routes.hpp"
#include "tvq/discovery/krpc.hpp"

namespace tvq {

/// The name under which rendezvous records and short codes stand in the DHT. It changes every six hours.
[[nodiscard]] DhtName epoch_name(Instant now);

enum class InviteSide : std::uint8_t { Inviter, Redeemer };

/// A place in the DHT, known to two sides only, where each says how it can be reached.
struct RendezvousEntry {
  Counterpart who;
  crypto::SigningKey own_key;
  IdentityKey peer_key;
  Secret<32> seal_key;
  bool is_contact = false;
  /// Publishes nothing until the other side has been heard.
  bool listens = false;

  Instant created;
  Instant expiry = Instant::max();
  Micros base_interval{};
  Instant next_lookup;
  Instant next_publish;
  std::uint64_t seq = 0;
  /// What we last published.
  AddrCandidates published;
  /// The time in the newest record that we accepted.
  UnixSeconds last_seen;
};

/// Publishes our addresses for each contact and open invite, and looks up theirs.
class Rendezvous {
 public:
  struct Counters {
    std::uint64_t published = 0;
    std::uint64_t found = 0;
    std::uint64_t stale = 0;
  };

  Rendezvous(Context& context, const Contacts& contacts, const Protect& protect, const Addresses& addresses,
             const Sessions& sessions, ConnectLog& progress, Neighbours& neighbours, Routes& routes);

  /// By relay token.
  [[nodiscard]] const std::map<BindingKey, RendezvousEntry>& entries() const { return entries_; }
  [[nodiscard]] const Counters& counters() const { return counters_; }

  void add_contact_rendezvous(Instant now, const IdentityKey& peer);
  /// Replaces any entry of the same invite.
  RendezvousEntry& add_invite_rendezvous(Instant now, const Invite& invite, InviteSide side);
  void remove(const BindingKey& token);

  /// A session with the peer has come up.
  void on_session(const IdentityKey& peer);
  /// The peer's session has gone quiet: it may have moved.
  void hurry_peer(Instant now, const IdentityKey& peer);
  /// Publishes and looks up everything afresh.
  void restart(Instant now);

  /// Says, for each contact, at which relay we wait.
  void publish_contact_rendezvous(Instant now);
  /// Finds the relay at which a contact waits, and meets it there.
  void lookup_contact_rendezvous(Instant now, const IdentityKey& peer);

  /// False when the lookup was not one of ours.
  bool on_lookup_done(Instant now, const dht::LookupDone& done);
  /// Acts on a sealed record of an entry's other side, wherever it was found.
  /// True when the record opened under the entry's key.
  bool on_record(Instant now, const BindingKey& token, ByteView sealed);

  /// One round of publishing and looking up.
  void maintain(Instant now);

  /// Whether the entry's other side is still to be found, or a better path to it.
  [[nodiscard]] bool wants_work(Instant now, const RendezvousEntry& entry) const {
    return !in_session(entry) || wants_better_path(now, entry);
  }
  /// Our record for the entry's other side as an item of the public DHT, signed with our key of the entry and stored
  /// under `salt`. Nothing while we are to say nothing yet, or have nothing that the other side may see.
  [[nodiscard]] std::optional<mainline::MainlineItem> public_item(Instant now, const BindingKey& token, ByteView salt);

 private:
  /// What is the same for every entry of a round.
  struct Round {
    DhtName name;
    AddrCandidates own;
    AddrCandidates hidden;
  };

  RendezvousEntry& add(Instant now, RendezvousEntry entry);
  [[nodiscard]] RendezvousEntry* entry_of(const IdentityKey& peer);
  [[nodiscard]] bool in_session(const RendezvousEntry& entry) const;
  [[nodiscard]] bool is_fast(Instant now, const RendezvousEntry& entry) const;
  [[nodiscard]] bool wants_better_path(Instant now, const RendezvousEntry& entry) const;
  [[nodiscard]] bool accept_time(Instant now, RendezvousEntry& entry, UnixSeconds written);
  [[nodiscard]] Micros lookup_interval(Instant now, const RendezvousEntry& entry) const;
  [[nodiscard]] bool lookups_are_exposed() const;

  void work_on(Instant now, RendezvousEntry& entry, const Round& round);
  void publish(Instant now, RendezvousEntry& entry, const DhtName& name, const AddrCandidates& ours);
  /// The sealed record, and the sequence number that it takes.
  [[nodiscard]] std::pair<Bytes, std::uint64_t> seal_record(Instant now, RendezvousEntry& entry,
                                                            const AddrCandidates& ours);
  void on_relay_record(Instant now, const IdentityKey& peer, const std::optional<DhtRecord>& record);
  void ask_consent_without_relay(Instant now);

  Context& context_;
  Dht& dht_;
  const Contacts& contacts_;
  const Protect& protect_;
  const Addresses& addresses_;
  const Sessions& sessions_;
  ConnectLog& progress_;
  Neighbours& neighbours_;
  Routes& routes_;

  std::map<BindingKey, RendezvousEntry> entries_;
  std::map<LookupId, BindingKey> lookups_;
  std::map<LookupId, IdentityKey> relay_lookups_;
  std::map<IdentityKey, Instant> fast_until_;
  Counters counters_;

  std::optional<SocketAddress> helper_seen_;
  bool was_alone_ = true;
  Instant next_relay_records_;
  Instant next_skew_report_;
  std::optional<Instant> without_relay_since_;
  std::set<IdentityKey> asked_for_consent_;
};

}  // namespace tvq
