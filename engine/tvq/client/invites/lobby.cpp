/*
 * Judges joiners who come with an invite that many may use, and keeps those who must wait for
 * approval. A handshake passes through `admit`, which lets the joiner in, refuses it or calls
 * `enter`; a later `decide` or `lobby_deny` ends the wait. Entries are held in memory and in the
 * store, so that a wait survives a restart, while attempt counts and undelivered decisions last
 * only for this run.
 */
#include "tvq/client/invites/lobby.hpp"

namespace tvq {
namespace {

constexpr std::string_view entry_prefix = "lobby/";
constexpr std::string_view secret_prefix = "lobbykey/";

constexpr std::uint32_t attempts_per_hour = 6;
constexpr std::size_t max_counted_joiners = 4096;
// Time for the answer to arrive.
constexpr Micros farewell = 2s;

}  // namespace

Lobby::Lobby(Context& context, const Contacts& contacts, Sessions& sessions, const Conversations& conversations,
             Invites& invites)
    : context_(context),
      store_(*context.store),
      contacts_(contacts),
      sessions_(sessions),
      conversations_(conversations),
      invites_(invites) {
  records::scan<IdentityKey>(store_, entry_prefix, [&](const IdentityKey& joiner, ByteView record) {
    // A record is the invite's id followed by the target; one of another length is skipped.
    if (record.size() != PskId::size() + ConvId::size()) return;
    const LobbyEntry entry{PskId::from_prefix(record), ConvId::from_prefix(record.subspan(PskId::size()))};
    entries_.emplace(joiner, entry);
    context_.push_event(event::JoinRequest{entry.target, joiner});
  });
}

bool Lobby::count_attempt(Instant now, const IdentityKey& joiner) {
  const std::int64_t hour = now.time_since_epoch() / 1h;
  // Only counts from other hours are dropped, so the map may still exceed this size within one
  // busy hour.
  if (attempts_.size() > max_counted_joiners) {
    std::erase_if(attempts_, [&](const auto& entry) { return entry.second.hour != hour; });
  }
  Attempts& attempts = attempts_[joiner];
  // The sixth attempt in an hour still passes and the seventh fails. A new entry has hour 0 and so
  // is reset here as well.
  if (attempts.hour != hour) attempts = {.hour = hour};
  return ++attempts.count <= attempts_per_hour;
}

Lobby::Admission Lobby::admit(Instant now, const node::SessionUp& joiner, const OwnInvite& invite) {
  const auto entry = entries_.find(joiner.peer);
  // Somebody who waits on a different invite does not count as waiting on this one.
  const bool waits = entry != entries_.end() && entry->second.invite == joiner.psk_id;
  // One redemption may dial several of our addresses, and is judged once.
  if (sessions_.is_repeat(now, joiner)) return waits ? Admission::Waiting : Admission::Admitted;

  if (!count_attempt(now, joiner.peer)) {
    sessions_.close(joiner.connection, CloseCode::Done);
    return Admission::Refused;
  }
  const std::optional<InviteStatus> refusal = invite.refusal(now);
  // The use of a waiting joiner was counted when it entered. With `max_uses` 1 its own use may
  // have exhausted the invite, so "used up" must not turn it away when it reconnects; other
  // reasons still do.
  if (refusal && !(waits && refusal == InviteStatus::UsedUp)) {
    send_invite_status(joiner.connection, *refusal);
    sessions_.turn_away(now, joiner.connection, farewell);
    return Admission::Refused;
  }
  const bool admitted = !invite.approval || conversations_.is_member(invite.group, joiner.peer);
  if (!admitted && !waits && entries_.size() >= max_waiting) {
    send_invite_status(joiner.connection, InviteStatus::UsedUp);
    sessions_.turn_away(now, joiner.connection, farewell);
    return Admission::Refused;
  }
  // Contacts and joiners already waiting on this invite cost no further use.
  if (!waits && !contacts_.contains(joiner.peer)) invites_.count_use(joiner.psk_id);
  if (admitted) return Admission::Admitted;

  enter(joiner, invite.group);
  return Admission::Waiting;
}

void Lobby::enter(const node::SessionUp& joiner, const ConvId& target) {
  entries_[joiner.peer] = {joiner.psk_id, target};
  // An older decision must not reach a joiner whose wait has just begun anew.
  untold_.erase(joiner.peer);
  if (!contacts_.contains(joiner.peer)) {
    store_.put(records::key(secret_prefix, joiner.peer), Contact::secret_of_session(joiner.exporter));
  }
  store_.put(records::key(entry_prefix, joiner.peer), concat(joiner.psk_id, target));
  send_invite_status(joiner.connection, InviteStatus::Pending);
  context_.push_event(event::JoinRequest{target, joiner.peer});
}

// `decide` erases this secret, so read it before calling that.
std::optional<Secret<32>> Lobby::joiner_secret(const IdentityKey& joiner) const {
  return records::get_fixed<Secret<32>>(store_, records::key(secret_prefix, joiner));
}

void Lobby::note_nearby(const IdentityKey& joiner) {
  if (const auto found = entries_.find(joiner); found != entries_.end()) found->second.nearby = true;
}

void Lobby::decide(Instant now, IdentityKey joiner, InviteStatus decision) {
  entries_.erase(joiner);
  store_.erase(records::key(entry_prefix, joiner));
  store_.erase(records::key(secret_prefix, joiner));

  const std::vector<ConnectionId> waiting = sessions_.lobby_connections(joiner);
  if (!waiting.empty()) {
    // The answer goes out before the loop below turns connections away, and only on the last one,
    // which `contend` is told apart.
    send_invite_status(waiting.back(), decision);
  } else if (contacts_.contains(joiner)) {
    // Stored first, because `on_session` takes it from here if a session is up; otherwise it stays
    // until one is.
    untold_[joiner] = decision;
    on_session(joiner);
  }
  for (const ConnectionId connection : waiting) {
    if (decision == InviteStatus::Admitted) {
      sessions_.contend(now, connection, connection == waiting.back());
    } else {
      sessions_.turn_away(now, connection, farewell);
    }
  }
}

bool Lobby::lobby_deny(Instant now, const IdentityKey& joiner) {
  if (!entries_.contains(joiner)) return false;
  decide(now, joiner, InviteStatus::Denied);
  return true;
}

void Lobby::on_session(const IdentityKey& peer) {
  const node::SessionUp* session = sessions_.handshake(peer);
  if (!session) return;
  if (const auto untold = untold_.extract(peer)) send_invite_status(session->connection, untold.mapped());
}

void Lobby::send_invite_status(ConnectionId connection, InviteStatus status) {
  sessions_.send_on(connection, stream::messages, PeerMessage{msg::LobbyDecision{std::to_underlying(status)}}.encode());
}

}  // namespace tvq
