// Full-text search over every conversation. The index lives beside the engine and follows the logs message by message:
// the engine task only hands over the messages that it has not read yet, so that a long history never holds up the
// network, and a search after a new message costs that message.
#include "tvq/content/search.hpp"

#include <mutex>

#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/log_cursor.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

constexpr std::size_t default_hits = 50;
constexpr std::size_t max_hits = 500;
/// So many messages are copied out of the engine task at a time; a long history is read in several turns, between
/// which the engine goes on with its work.
constexpr std::size_t max_copied = 1024;

/// A message read so far, as the target of a later deletion or edit.
struct Read {
  IdentityKey author;
  std::uint64_t time_ms = 0;
  bool text = false;
  bool deleted = false;
};

struct ConversationState {
  LogCursor cursor;
  std::map<MessageId, Read> messages;
};

/// The messages of a conversation that the index has not read, copied out of the engine task.
struct Unread {
  ConvId conv;
  /// The log changed further up than its end: it is read again from the start.
  bool again = false;
  /// Every author of the account's own conversation is the user.
  bool saved = false;
  LogCursor cursor;
  std::vector<MessageEntry> messages;
};

struct Changes {
  std::vector<Unread> unread;
  std::vector<ConvId> gone;
  /// Not everything unread could be copied this turn.
  bool more = false;
};

}  // namespace

struct SearchCache {
  std::mutex mutex;
  std::map<ConvId, ConversationState> conversations;
  SearchIndex index;
};

namespace {

/// On the engine task, with the cache held by the requesting thread.
Changes changes_since(const Client& client, const SearchCache& cache) {
  Changes changes;
  const std::optional<ConvId> saved = client.account.saved_conversation_id();
  const auto& all = client.conversations.all();
  std::size_t copied = 0;
  for (const auto& [conv, conversation] : all) {
    const auto known = cache.conversations.find(conv);
    const bool continues = known != cache.conversations.end() && known->second.cursor.continues(conversation);
    const std::size_t from = continues ? known->second.cursor.size : 0;
    std::span<const MessageEntry> unread = conversation.log().subspan(from);
    if (continues && unread.empty()) continue;
    if (copied == max_copied) {
      changes.more = true;
      break;
    }
    std::optional<LogCursor> cursor;
    if (unread.size() > max_copied - copied) cursor = LogCursor::after(conversation, from + max_copied - copied);
    if (cursor) {
      unread = unread.first(cursor->size - from);
      changes.more = true;
    } else {
      cursor = LogCursor::at_end(conversation);
    }
    copied += unread.size();
    changes.unread.push_back(
        {conv, !continues, conv == saved, *cursor, std::vector<MessageEntry>(unread.begin(), unread.end())});
    if (changes.more) break;
  }
  for (const auto& [conv, state] : cache.conversations) {
    if (!all.contains(conv)) changes.gone.push_back(conv);
  }
  return changes;
}

std::string_view text_member(const Json& body, std::string_view name) {
  return json::as_text(json::member(body, name)).value_or("");
}

/// What a message offers to be found by; nothing for messages that are not found by words.
std::optional<std::string> searchable_text(const Json& body, std::string_view kind) {
  if (kind == "text")
    return json::as_text(json::member(body, "text")).transform([](auto text) { return std::string{text}; });
  if (kind == "file") return is_view_once(body) ? std::nullopt : std::optional{std::string{text_member(body, "name")}};
  if (kind == "card") return std::string{text_member(body, "name")};
  if (kind == "loc")
    return json::member(body, "live").is_null() ? std::optional{std::string{text_member(body, "label")}} : std::nullopt;
  if (kind == "poll") {
    std::string text{text_member(body, "q")};
    for (const Json& option : json::elements(json::member(body, "o"))) {
      if (const auto item = json::as_text(option)) (text += ' ') += *item;
    }
    return text;
  }
  return std::nullopt;
}

/// Applies one message, as the chat shows it: a deletion or an edit counts only from the target's own author (any
/// device of the account in its own conversation), an edit only of a text, and nothing brings a deleted text back.
void read_message(SearchIndex& index, const ConvId& conv, ConversationState& state, bool saved,
                  const MessageEntry& message) {
  const auto body = json::parse(message.body);
  const Json& object = body ? *body : Json::object();
  const std::string_view kind = text_member(object, "t");

  Read* target = nullptr;
  MessageId target_id;
  if (const auto named = json::as_text(json::member(object, "target"))) {
    if (const auto id = MessageId::from_hex(*named)) {
      const auto found = state.messages.find(*id);
      if (found != state.messages.end() && (saved || found->second.author == message.author)) {
        target = &found->second;
        target_id = *id;
      }
    }
  }
  if (target && !target->deleted && kind == "del") {
    index.remove(conv, target_id);
    target->deleted = true;
  } else if (target && !target->deleted && target->text && kind == "edit") {
    if (const auto text = json::as_text(json::member(object, "text"))) {
      index.add({conv, target_id, target->time_ms}, *text);
    }
  } else if (const auto text = searchable_text(object, kind)) {
    index.add({conv, message.id, message.time_ms}, *text);
  }
  state.messages.try_emplace(message.id, Read{message.author, message.time_ms, kind == "text"});
}

void apply(SearchCache& cache, Changes changes) {
  for (const ConvId& conv : changes.gone) {
    cache.index.remove_conversation(conv);
    cache.conversations.erase(conv);
  }
  for (Unread& unread : changes.unread) {
    ConversationState& state = cache.conversations[unread.conv];
    if (unread.again) {
      cache.index.remove_conversation(unread.conv);
      state = {};
    }
    for (const MessageEntry& message : unread.messages)
      read_message(cache.index, unread.conv, state, unread.saved, message);
    state.cursor = unread.cursor;
  }
}

Reply search(EngineHandle& engine, const Json& params) {
  TVQ_TRY(query, param_str(params, "q"));
  TVQ_TRY(conv, optional_id<ConvId>(params, "conv"));
  const std::size_t limit = std::min<std::uint64_t>(optional_uint(params, "limit").value_or(default_hits), max_hits);
  SearchCache& cache = engine.service<SearchCache>();
  const std::scoped_lock lock{cache.mutex};
  for (bool more = true; more;) {
    TVQ_TRY(changes, engine.call([&](Client& client, Instant) { return changes_since(client, cache); }));
    more = changes.more;
    apply(cache, std::move(changes));
  }
  return array_of(cache.index.query(query, conv, limit), [](const SearchIndex::Document& hit) {
    return Json{{"conv", hit.conv.hex()}, {"id", hit.id.hex()}, {"ts", hit.time_ms}};
  });
}

constexpr Method methods[] = {
    {"search", search},
};

}  // namespace

void forget_search_index(EngineHandle& engine) {
  SearchCache& cache = engine.service<SearchCache>();
  const std::scoped_lock lock{cache.mutex};
  cache.conversations.clear();
  cache.index = {};
}

MethodTable search_methods() { return methods; }

}  // namespace tvq::ffi
