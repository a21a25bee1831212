#include <mutex>
#include <set>
#include <tuple>

#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/log_cursor.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/content/rich.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::ffi {
namespace {

constexpr std::size_t max_cached_polls = 256;
constexpr std::size_t max_question_chars = 300;
constexpr std::size_t max_option_chars = 100;
constexpr std::size_t min_options = 2;
constexpr std::size_t max_options = 12;
constexpr std::uint64_t max_choice = 255;

struct Definition {
  std::string question;
  std::vector<std::string> options;
  bool multiple = false;
  MessageId id;
  IdentityKey creator;
};

struct VoteRecord {
  IdentityKey voter;
  std::vector<std::uint8_t> choices;
  std::uint64_t generation = 0;
  std::uint64_t time_ms = 0;
  MessageId id;
};

struct CloseRecord {
  IdentityKey author;
  std::uint64_t generation = 0;
  std::uint64_t time_ms = 0;
};

/// What the log has said about one poll so far; each message is read into it once.
struct PollEntry {
  /// Where reading stopped; a log that changed otherwise than at its end is read again from the start.
  std::optional<LogCursor> cursor;
  /// The messages folded in: those that name the poll, and the poll itself. Others are passed over by the cursor.
  std::set<std::pair<MessageId, IdentityKey>> seen;
  std::uint64_t generation = 0;
  std::optional<Definition> definition;
  std::vector<VoteRecord> votes;
  std::vector<CloseRecord> closes;
  /// Once the poll is closed its count no longer changes.
  std::optional<Json> result;
};

struct PollCache {
  std::mutex mutex;
  /// By conversation, poll id and creator (zero when the caller named none).
  std::map<std::tuple<ConvId, MessageId, IdentityKey>, PollEntry> entries;
};

bool within_chars(std::string_view text, std::size_t limit) {
  return text::clip_chars(text, limit).size() == text.size();
}

bool is_valid(const Definition& poll) {
  const auto fits = [](std::string_view text, std::size_t limit) {
    return !text::trim(text).empty() && within_chars(text, limit);
  };
  if (!fits(poll.question, max_question_chars)) return false;
  if (poll.options.size() < min_options || poll.options.size() > max_options) return false;
  if (std::set<std::string_view>(poll.options.begin(), poll.options.end()).size() != poll.options.size()) return false;
  return std::ranges::all_of(poll.options, [&](const std::string& option) { return fits(option, max_option_chars); });
}

void read_definition(PollEntry& entry, const Json& body, const MessageEntry& message) {
  Definition poll{.id = message.id, .creator = message.author};
  poll.question = json::as_text(json::member(body, "q")).value_or("");
  for (const Json& option : json::elements(json::member(body, "o"))) {
    if (const auto text = json::as_text(option)) poll.options.emplace_back(*text);
  }
  poll.multiple = json::as_bool(json::member(body, "m")).value_or(false);
  entry.definition = std::move(poll);
}

std::vector<std::uint8_t> read_choices(const Json& body) {
  std::vector<std::uint8_t> choices;
  for (const Json& item : json::elements(json::member(body, "c"))) {
    if (!item.is_number_integer()) continue;
    if (const auto choice = json::as_u64(item); choice && *choice <= max_choice) {
      choices.push_back(static_cast<std::uint8_t>(*choice));
    }
  }
  return choices;
}

/// Whether a message can say something about the poll: it is the poll, or it names it.
bool may_concern(const MessageEntry& message, const MessageId& poll, std::string_view poll_text) {
  const auto text = std::string_view{reinterpret_cast<const char*>(message.body.data()), message.body.size()};
  return message.id == poll || text.contains(poll_text);
}

/// Reads the messages that this entry has not seen; all of them may concern the poll. Ids are the sender's choice: with
/// a creator named, only that author's message under the poll id defines the poll.
void fold(PollEntry& entry, std::span<const MessageEntry> messages, const MessageId& poll, std::string_view poll_text,
          const std::optional<IdentityKey>& creator) {
  for (const MessageEntry& message : messages) {
    if (!entry.seen.insert({message.id, message.author}).second) continue;
    const bool is_poll = message.id == poll && (!creator || message.author == *creator) && !entry.definition;
    const auto body = json::parse(message.body);
    if (!body || !body->is_object()) continue;
    const auto kind = json::as_text(json::member(*body, "t"));
    if (!kind) continue;
    const bool names_poll = json::as_text(json::member(*body, "poll")) == poll_text;
    if (*kind == "poll" && is_poll) {
      read_definition(entry, *body, message);
    } else if (*kind == "vote" && names_poll) {
      entry.votes.push_back({message.author, read_choices(*body), entry.generation, message.time_ms, message.id});
    } else if (*kind == "pollclose" && names_poll) {
      entry.closes.push_back({message.author, entry.generation, message.time_ms});
    }
  }
}

Reply count(PollEntry& entry, std::span<const IdentityKey> members) {
  const auto no_poll = engine_error("NO_POLL", "unknown or invalid poll");
  if (!entry.definition || !is_valid(*entry.definition)) return no_poll;
  if (entry.result) return *entry.result;
  const Definition& poll = *entry.definition;

  const auto close = std::ranges::find(entry.closes, poll.creator, &CloseRecord::author);
  const bool closed = close != entry.closes.end();
  std::vector<rich::Vote> votes;
  for (const VoteRecord& vote : entry.votes) {
    if (closed && (vote.generation > close->generation ||
                   (vote.generation == close->generation && vote.time_ms > close->time_ms))) {
      continue;
    }
    votes.push_back({vote.choices, vote.voter, vote.time_ms, vote.id});
  }
  const rich::Tally tally = rich::tally_poll({poll.options.size(), poll.multiple}, votes,
                                             std::set<IdentityKey>(members.begin(), members.end()), std::nullopt);

  Json counts = Json::array();
  Json voters = Json::array();
  for (const auto& chosen : tally.voters) {
    counts.push_back(chosen.size());
    voters.push_back(array_of(chosen, &IdentityKey::hex));
  }
  Json result{{"counts", std::move(counts)}, {"voters", std::move(voters)}, {"total", tally.total}, {"closed", closed}};
  if (closed) entry.result = result;
  return result;
}

/// What the engine task hands over: the messages written since the entry's cursor that may concern the poll.
struct Unread {
  std::vector<MessageEntry> messages;
  std::optional<LogCursor> cursor;
  std::vector<IdentityKey> members;
};

Reply tally(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  TVQ_TRY(poll_text, param_str(params, "poll"));
  TVQ_TRY(poll, hex_id<MessageId>(poll_text));
  TVQ_TRY(creator, optional_id<IdentityKey>(params, "author"));
  const auto key = std::tuple{conv, poll, creator.value_or(IdentityKey{})};
  PollCache& cache = engine.service<PollCache>();
  // A second round only when the cache was emptied while the first read on from the entry's cursor: that round
  // reads from the start.
  for (bool afresh = false;; afresh = true) {
    std::optional<LogCursor> from;
    if (!afresh) {
      const std::scoped_lock lock{cache.mutex};
      if (const auto known = cache.entries.find(key); known != cache.entries.end()) from = known->second.cursor;
    }
    // The engine task only copies what is new; the folding happens here, on the requesting thread.
    TVQ_TRY(unread, engine.call([&](Client& client, Instant) {
      const std::span<const IdentityKey> members = client.conversations.members(conv);
      Unread read{.members = {members.begin(), members.end()}};
      const Conversation* const conversation = client.conversations.find(conv);
      if (conversation == nullptr) return read;
      for (const MessageEntry& message : from ? from->unread(*conversation) : conversation->log()) {
        if (may_concern(message, poll, poll_text)) read.messages.push_back(message);
      }
      read.cursor = LogCursor::at_end(*conversation);
      return read;
    }));

    const std::scoped_lock lock{cache.mutex};
    if (cache.entries.size() > max_cached_polls) cache.entries.clear();
    const auto [known, created] = cache.entries.try_emplace(key);
    if (from && created) {
      cache.entries.erase(known);
      continue;
    }
    PollEntry& entry = known->second;
    ++entry.generation;
    fold(entry, unread.messages, poll, poll_text, creator);
    // Of two tallies at once, the one that read further keeps its place.
    if (unread.cursor && (!entry.cursor || entry.cursor->revision <= unread.cursor->revision)) {
      entry.cursor = unread.cursor;
    }
    return count(entry, unread.members);
  }
}

constexpr Method methods[] = {
    {"poll.tally", tally},
};

}  // namespace

MethodTable poll_methods() { return methods; }

}  // namespace tvq::ffi
