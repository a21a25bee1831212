/*
 * Keeps one entry for each pair of message and recipient, in memory and in the store, and sends it
 * again until a receipt, a withdrawal or the attempt limit ends it. schedules_ holds the due times
 * of pending entries by peer, and reachable_ the earliest of them for peers that can be reached.
 * tick follows reachable_ through send_due to attempt; maintain goes through the whole of
 * schedules_, and so finds peers that have become reachable. An id in a schedule must have its
 * entry in entries_, since the lookups there use at().
 */
#include "tvq/client/outbox.hpp"

namespace tvq {
namespace {

constexpr std::string_view entry_prefix = "outbox/";
constexpr std::string_view state_prefix = "ostate/";
constexpr std::uint8_t record_version = 1;

/// One second after the first attempt, doubling up to five minutes: fifty attempts take about 3.6 hours.
Micros wait_after(std::uint32_t attempts) {
  constexpr Micros base = 500ms;
  constexpr Micros longest = 300s;
  // The exponent stops at ten because 500 ms * 2^10 is 512 s, already over the cap, while attempts
  // can reach 50, further than an int can be shifted. One attempt gives 1 s, three give 4 s, nine
  // give 256 s and ten give 300 s.
  return std::min(base * (1 << std::min(attempts, 10U)), longest);
}

constexpr Instant at_once{};

/// How long what a busy session cannot take yet waits before it is offered again.
constexpr Micros held_back_for = 100ms;

/// Later attempts take the session, and then a mailbox as well: the fourth comes seven seconds after the first.
constexpr std::uint32_t patient_attempts = 3;

}  // namespace

Outbox::Outbox(Context& context, Delivery& delivery) : context_(context), delivery_(delivery) {
  const KvStore& store = *context_.store;
  for (const std::string& name : store.list_prefix(entry_prefix)) {
    const auto record = store.get(name);
    auto loaded = record ? decode(*record) : std::nullopt;
    if (!loaded) continue;
    const auto& [id, peer] = loaded->first;
    // After a restart, pending entries are due at once but keep their count of attempts. The id
    // and peer are references into the loaded pair, so they are used before it is moved away.
    if (loaded->second.is_pending()) schedules_[peer].set(id, at_once);
    entries_.insert(entries_.end(), std::move(*loaded));
  }
  records::scan<MessageId>(store, state_prefix, [&](const MessageId& id, ByteView value) {
    outgoing_states_[id] = message_state_from(value.empty() ? 0 : value[0]).value_or(MessageState::Queued);
  });
}

// Reads the fields in the order in which save writes them; a change to one needs the same change
// to the other.
std::optional<std::pair<Outbox::Key, Outbox::Entry>> Outbox::decode(ByteView record) {
  WireReader in{record};
  TVQ_CHECK(in.expect_u8(record_version));
  TVQ_TRY(id, in.fixed<MessageId>());
  TVQ_TRY(peer, in.fixed<IdentityKey>());
  TVQ_TRY(state_byte, in.u8());
  TVQ_TRY(state, message_state_from(state_byte));
  TVQ_TRY(attempts, in.u32());
  TVQ_TRY(payload, in.owned_bytes(messaging::max_frame_size));
  // A byte after the payload marks a passed-on copy; a record without it is kept, as all were before.
  const Keep keep = !in.at_end() && in.u8() == std::to_underlying(Keep::Nothing) ? Keep::Nothing : Keep::State;
  return std::pair{Key{id, peer}, Entry{std::move(payload), attempts, state, keep}};
}

IoResult<> Outbox::save(const Key& key, const Entry& entry) {
  const auto& [id, peer] = key;
  WireWriter out;
  out.u8(record_version).raw(id).raw(peer).u8(std::to_underlying(entry.state)).u32(entry.attempts).bytes(entry.payload);
  if (entry.keep == Keep::Nothing) out.u8(std::to_underlying(Keep::Nothing));
  // finish and withdraw build this same key to erase the record. If they differed, a message given
  // up would come back at the next start.
  return context_.store->put(records::key(entry_prefix, id) + peer.hex(), out.view());
}

bool Outbox::enqueue(const MessageId& id, const IdentityKey& peer, Bytes payload, Keep keep) {
  const Key key{id, peer};
  // A finished entry also counts as known, so the same pair is not sent a second time.
  if (entries_.contains(key)) return true;
  Entry entry{.payload = std::move(payload), .keep = keep};
  // The size limit is the one that decode applies, so what is stored can be read back. Saving
  // comes before the entry is added, so a message that was accepted survives a restart.
  if (entry.payload.size() > messaging::max_frame_size || !save(key, entry)) return false;
  entries_.emplace(key, std::move(entry));
  // This does not touch reachable_, where tick looks. The entry leaves with flush_outbox, with
  // maintain, or after another call that ends in note_schedule.
  schedules_[peer].set(id, at_once);
  return true;
}

void Outbox::flush_outbox(Instant now, const IdentityKey& peer) {
  send_due(now, peer);
  if (!delivery_.in_session(peer)) flush_outbox_to(now, peer);
}

// Deposits pending entries whether or not they are due, and changes neither their attempts nor
// their due times, so direct attempts go on beside the mailbox. While a session is up, an entry
// must have had its fourth attempt first.
void Outbox::flush_outbox_to(Instant now, const IdentityKey& peer) {
  const auto schedule = schedules_.find(peer);
  if (schedule == schedules_.end() || !delivery_.can_deposit(now, peer)) return;
  const bool absent = !delivery_.in_session(peer);
  for (const auto& [due, id] : schedule->second.entries()) {
    const Entry& entry = entries_.at({id, peer});
    if (absent || entry.attempts > patient_attempts) delivery_.deposit(now, peer, id, entry.payload);
  }
}

void Outbox::send_due(Instant now, const IdentityKey& peer) {
  const auto schedule = schedules_.find(peer);
  // The schedule stays when the peer cannot be reached; only its deadline goes, so tick does not
  // wake for it in vain.
  if (schedule == schedules_.end() || !delivery_.can_reach(peer)) return reachable_.erase(peer);

  // The due ids are taken out before the first attempt, because attempt puts most of them back
  // into this same schedule. Sorting sends them by id instead of by due time.
  std::vector<MessageId> due;
  while (const auto id = schedule->second.pop_due(now)) due.push_back(*id);
  std::ranges::sort(due);
  for (const MessageId& id : due) attempt(now, {id, peer});
  note_schedule(peer);
}

void Outbox::attempt(Instant now, const Key& key) {
  const auto& [id, peer] = key;
  Entry& entry = entries_.at(key);
  // What needs a session waits for the next one, which makes it due, and loses no attempt meanwhile.
  if (!delivery_.can_send(peer, entry.payload)) return schedules_[peer].set(id, now + wait_after(max_attempts));
  // Nor does what the session cannot carry yet.
  if (!delivery_.has_room(peer)) return schedules_[peer].set(id, now + held_back_for);
  // Checked at the turn after the last attempt, so the fiftieth still has its five minutes for a
  // receipt. Turns put off above do not get this far and cannot make a message fail.
  if (entry.attempts >= max_attempts) return finish(key, entry, MessageState::Failed);
  ++entry.attempts;
  entry.state = MessageState::Sent;
  // Saved before sending, so that a restart in between does not forget the attempt.
  save(key, entry);
  schedules_[peer].set(id, now + wait_after(entry.attempts));
  delivery_.send_encoded(peer, entry.payload,
                         entry.attempts > patient_attempts ? Delivery::Prefer::Session : Delivery::Prefer::Onion);
}

void Outbox::finish(const Key& key, Entry& entry, MessageState state) {
  delivery_.withdraw(key.second, key.first);
  if (entry.keep == Keep::Nothing) {
    context_.store->erase(records::key(entry_prefix, key.first) + key.second.hex());
    // The key may be the one inside the map node that is erased, so a copy is passed. After this
    // the caller's entry and key may be gone.
    entries_.erase(Key{key});
    return;
  }
  // Only the state is of further use, and the text must not outlive a message that the user forgets.
  entry.payload = Bytes{};
  entry.state = state;
  save(key, entry);
}

// The peer must have a schedule, even an empty one, as the iterator is used unchecked. Its
// earliest time is read before an empty schedule is removed.
void Outbox::note_schedule(const IdentityKey& peer) {
  const auto schedule = schedules_.find(peer);
  reachable_.set(peer, delivery_.can_reach(peer) ? schedule->second.least() : std::nullopt);
  if (schedule->second.empty()) schedules_.erase(schedule);
}

void Outbox::make_due(const IdentityKey& peer) {
  // pending_for returns a list of its own, so the schedule can be changed while the loop runs.
  for (const Pending& pending : pending_for(peer)) schedules_[peer].set(pending.id, at_once);
}

void Outbox::withdraw(const MessageId& id, const IdentityKey& peer) {
  const auto found = entries_.find({id, peer});
  // An entry that is delivered or has failed stays, and goes on counting towards the message's
  // state.
  if (found == entries_.end() || !found->second.is_pending()) return;
  entries_.erase(found);
  delivery_.withdraw(peer, id);
  context_.store->erase(records::key(entry_prefix, id) + peer.hex());
  if (const auto schedule = schedules_.find(peer); schedule != schedules_.end()) {
    schedule->second.erase(id);
    note_schedule(peer);
  }
  // A message that was meant for nobody else now is sent, as one written while nobody else was in.
  if (!message_state(id)) set_state(id, MessageState::Sent);
}

bool Outbox::passes_on(const MessageId& id, const IdentityKey& peer) const {
  const auto found = entries_.find({id, peer});
  return found != entries_.end() && found->second.keep == Keep::Nothing;
}

bool Outbox::note_receipt(const MessageId& id, const IdentityKey& peer, MessageState state) {
  const auto found = entries_.find({id, peer});
  // `Failed` is the greatest state, so nothing follows it.
  if (found == entries_.end() || state <= found->second.state) return false;
  auto& [key, entry] = *found;
  // Sent leaves the entry pending and scheduled, as the recipient has not acknowledged it. A
  // higher state ends it.
  if (state == MessageState::Sent) {
    entry.state = state;
    save(key, entry);
  } else {
    finish(key, entry, state);
    // Uses the parameters and not the key from the map, which finish may have erased.
    schedules_[peer].erase(id);
    note_schedule(peer);
  }
  context_.push_event(event::Status{id, peer, state});
  return true;
}

std::optional<MessageState> Outbox::message_state(const MessageId& id) const {
  std::optional<MessageState> least;
  // Entries sort by id first, so the recipients of one message lie side by side. Queued for one
  // and Sent for another gives Queued; a single Failed decides at once.
  for (auto at = entries_.lower_bound({id, {}}); at != entries_.end() && at->first.first == id; ++at) {
    if (at->second.state == MessageState::Failed) return MessageState::Failed;
    least = std::min(least.value_or(at->second.state), at->second.state);
  }
  if (least) return least;
  return noted_state(id);
}

std::optional<MessageState> Outbox::noted_state(const MessageId& id) const {
  const auto noted = outgoing_states_.find(id);
  return noted == outgoing_states_.end() ? std::nullopt : std::optional{noted->second};
}

void Outbox::set_state(const MessageId& id, MessageState state) {
  outgoing_states_[id] = state;
  records::put_byte(*context_.store, records::key(state_prefix, id), std::to_underlying(state));
}

void Outbox::forget_state(const MessageId& id) {
  if (outgoing_states_.erase(id) != 0) context_.store->erase(records::key(state_prefix, id));
}

std::vector<Outbox::Pending> Outbox::pending_for(const IdentityKey& peer) const {
  std::vector<Pending> pending;
  if (const auto schedule = schedules_.find(peer); schedule != schedules_.end()) {
    for (const auto& [due, id] : schedule->second.entries()) pending.push_back({id, entries_.at({id, peer}).payload});
  }
  // The schedule is ordered by due time, so the list has to be sorted to come out by id.
  std::ranges::sort(pending, {}, &Pending::id);
  return pending;
}

void Outbox::maintain(Instant now) {
  for (auto next = schedules_.begin(); next != schedules_.end();) {
    // send_due may remove this peer's schedule through note_schedule. The iterator therefore moves
    // on first, and the peer is copied.
    const IdentityKey peer = (next++)->first;
    send_due(now, peer);
    flush_outbox_to(now, peer);
  }
}

void Outbox::tick(Instant now) {
  while (const auto peer = reachable_.pop_due(now)) send_due(now, *peer);
}

}  // namespace tvq
