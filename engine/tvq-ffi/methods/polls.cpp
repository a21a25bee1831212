#include <mutex>
#include <set>

#include "tvq-ffi/json_values.hpp"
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
  std::set<MessageId> seen;
  std::uint64_t generation = 0;
  std::optional<Definition> definition;
  std::vector<VoteRecord> votes;
  std::vector<CloseRecord> closes;
  /// Once the poll is closed its count no longer changes.
  std::optional<Json> result;
};

struct PollCache {
  std::mutex mutex;
  std::map<std::pair<ConvId, MessageId>, PollEntry> entries;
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

/// Reads the messages of the log that this entry has not seen.
void fold(PollEntry& entry, std::span<const MessageEntry> log, const MessageId& poll, std::string_view poll_text) {
  for (const MessageEntry& message : log) {
    if (!entry.seen.insert(message.id).second) continue;
    const bool is_poll = message.id == poll;
    const auto text = std::string_view{reinterpret_cast<const char*>(message.body.data()), message.body.size()};
    if (!is_poll && !text.contains(poll_text)) continue;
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

Reply tally(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  TVQ_TRY(poll_text, param_str(params, "poll"));
  TVQ_TRY(poll, hex_id<MessageId>(poll_text));
  PollCache& cache = engine.service<PollCache>();
  return answer(engine, [&](Client& client, Instant) -> Reply {
    const std::scoped_lock lock{cache.mutex};
    if (cache.entries.size() > max_cached_polls) cache.entries.clear();
    PollEntry& entry = cache.entries[{conv, poll}];
    ++entry.generation;
    fold(entry, client.conversations.conversation_log(conv), poll, poll_text);
    return count(entry, client.conversations.members(conv));
  });
}

constexpr Method methods[] = {
    {"poll.tally", tally},
};

}  // namespace

MethodTable poll_methods() { return methods; }

}  // namespace tvq::ffi
