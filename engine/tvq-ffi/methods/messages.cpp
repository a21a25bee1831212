/*
 * Sends, lists, marks and forgets messages, counts unread ones and passes on typing signals. Ids
 * are read from the JSON in the caller, and the work on conversations, contacts, outbox and files
 * is done on the engine task, which the client belongs to. Replies are built there too, while the
 * log entries they describe cannot change underneath. Forgetting is the one method with several
 * dependent steps, because a file may be named by more than one message.
 */
#include "tvq-ffi/json_values.hpp"
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::ffi {
namespace {

constexpr std::uint64_t default_page = 200;
constexpr std::uint64_t max_page = 1000;

Reply send(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  TVQ_TRY(body, param_str(params, "body"));
  TVQ_TRY(peer, optional_id<IdentityKey>(params, "peer"));
  // Said before anything else: a retry cannot make a longer body fit.
  if (body.size() > Conversations::max_body) {
    return engine_error("TOO_LARGE", "a message holds at most " + std::to_string(Conversations::max_body) +
                                         " bytes; this one has " + std::to_string(body.size()));
  }
  return answer(engine, [&](Client& client, Instant now) -> Reply {
    // The peer counts only when `conv` is the direct conversation with them; with any other id it
    // is ignored. The conversation is opened before sending, so that a first message finds it.
    if (peer && conv == direct_conversation_id(client.own_key(), *peer)) {
      client.conversations.open_direct(client.own_key(), *peer);
      // Writing to someone accepts their request.
      if (client.contacts.has_request(*peer)) client.clear_request(*peer);
    }
    TVQ_TRY_OR(id, engine_error("SEND_FAILED", "unknown conversation or device revoked"),
               client.send_message(now, conv, bytes_of(body)));
    // A message just sent that the outbox has no state for is reported as queued, while a listed
    // one in that case counts as sent.
    return Json{{"id", id.hex()}, {"state", to_word(client.outbox.message_state(id).value_or(MessageState::Queued))}};
  });
}

// Lamport times can be equal for messages of different authors, so the author and the id are
// needed to name one place in the log. A cursor lacking any of the three is refused.
Result<MessagePosition> read_position(const Json& cursor) {
  TVQ_TRY_OR(lamport, engine_error("BAD", "before.lamport"), optional_uint(cursor, "lamport"));
  TVQ_TRY(author, param_id<IdentityKey>(cursor, "author"));
  TVQ_TRY(id, param_id<MessageId>(cursor, "id"));
  return MessagePosition{lamport, author, id};
}

// The body is made valid text first, because the JSON library throws when it writes a string that
// is not UTF-8. "state" is empty for messages of others, which our outbox does not track.
Json describe_message(const Client& client, const MessageEntry& message) {
  const bool mine = message.author == client.own_key();
  return {
      {"id", message.id.hex()},
      {"author", message.author.hex()},
      {"mine", mine},
      {"lamport", message.lamport},
      {"ts", message.time_ms},
      {"body", text::lossy(message.body)},
      {"state", mine ? to_word(client.outbox.message_state(message.id).value_or(MessageState::Sent)) : ""},
  };
}

Reply messages(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  // A missing limit gives 200, 0 gives 1 and 5000 gives 1000.
  const auto limit = std::clamp<std::uint64_t>(optional_uint(params, "limit").value_or(default_page), 1, max_page);
  std::optional<MessagePosition> before;
  // Null means no position. A cursor that is there but broken refuses the call instead of quietly
  // returning another page.
  if (const Json& cursor = json::member(params, "before"); !cursor.is_null()) TVQ_ASSIGN(before, read_position(cursor));
  return answer(engine, [&](Client& client, Instant) {
    return array_of(client.conversations.conversation_page(conv, before, limit),
                    [&](const MessageEntry& message) { return describe_message(client, message); });
  });
}

Reply read(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  TVQ_TRY(id, param_id<MessageId>(params, "id"));
  return answer(engine, [&](Client& client, Instant now) { client.conversations.mark_read(now, conv, id); });
}

Json describe_unread(const ConvId& conv, std::uint64_t count) { return {{"conv", conv.hex()}, {"count", count}}; }

// Conversations with nothing unread are left out: counts of 3, 0 and 2 give a total of 5 and two
// entries.
Json all_unread(const Conversations& conversations) {
  std::uint64_t total = 0;
  Json convs = Json::array();
  for (const auto& [conv, conversation] : conversations.all()) {
    if (const std::uint64_t count = conversations.unread_count(conv); count > 0) {
      total += count;
      convs.push_back(describe_unread(conv, count));
    }
  }
  return {{"total", total}, {"convs", std::move(convs)}};
}

Reply unread(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, optional_id<ConvId>(params, "conv"));
  return answer(engine, [&](Client& client, Instant) {
    // A conversation asked for by id is described even when its count is 0.
    return conv ? describe_unread(*conv, client.conversations.unread_count(*conv)) : all_unread(client.conversations);
  });
}

Reply active_since(EngineHandle& engine, const Json& params) {
  const std::uint64_t since_ms = optional_uint(params, "ts").value_or(0);
  return answer(engine, [&](Client& client, Instant) {
    const auto is_news = [&](const MessageEntry& message) {
      // The bound is inclusive and our own messages do not count. Without "ts" it is 0, so a
      // single message from someone else makes a conversation active.
      return message.time_ms >= since_ms && message.author != client.own_key();
    };
    Json active = Json::array();
    for (const auto& [conv, conversation] : client.conversations.all()) {
      if (std::ranges::any_of(conversation.log(), is_news)) active.push_back(conv.hex());
    }
    return active;
  });
}

/// The manifest that a file message carries, as its text stands.
std::optional<std::string> manifest_of(const MessageEntry& message) {
  const auto body = json::parse(message.body);
  // The body is whatever the sender wrote, so its shape is checked before any member is used.
  if (!body || !body->is_object() || json::as_text(json::member(*body, "t")) != "file") return std::nullopt;
  const auto manifest = json::as_text(json::member(*body, "manifest"));
  // An empty manifest has to be dropped here: every text contains the empty string, so
  // `still_named` would be true as soon as any message is left.
  if (!manifest || manifest->empty()) return std::nullopt;
  return std::string{*manifest};
}

/// The files of the messages about to be forgotten, with their manifests.
std::vector<std::pair<FileId, std::string>> attachments(const Client& client, const ConvId& conv, const MessageId& id,
                                                        const std::optional<IdentityKey>& author) {
  std::vector<std::pair<FileId, std::string>> found;
  const Conversation* conversation = client.conversations.find(conv);
  if (!conversation) return found;
  for (const MessageEntry& message : conversation->log()) {
    // Without an author, each message under this id is taken, whoever wrote it, and so there may
    // be several files.
    if (message.id != id || (author && message.author != *author)) continue;
    const auto manifest = manifest_of(message);
    // A missing manifest is turned into a failed result, so that it and bad hex are passed over by
    // the same check.
    const auto bytes = manifest ? hex_bytes(*manifest) : Result<Bytes>{invalid_argument("manifest")};
    if (!bytes) continue;
    WireReader reader{*bytes};
    // The manifest is returned as the text found in the message, not encoded anew, because
    // `still_named` searches for that very text.
    if (const auto meta = FileMeta::decode(reader)) found.emplace_back(meta->file_id(), *manifest);
  }
  return found;
}

// Searches the raw text of every message in all conversations without parsing it. Any mention
// counts, even in a message that is no file message, so a doubtful case keeps the file.
bool still_named(const Client& client, std::string_view manifest) {
  return std::ranges::any_of(client.conversations.all(), [&](const auto& held) {
    return std::ranges::any_of(held.second.log(),
                               [&](const MessageEntry& message) { return text_of(message.body).contains(manifest); });
  });
}

Reply forget(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  TVQ_TRY(id, param_id<MessageId>(params, "id"));
  // Ids are the sender's choice: with its author named, one message goes and another author's under that id stays.
  TVQ_TRY(author, optional_id<IdentityKey>(params, "author"));
  return answer(engine, [&](Client& client, Instant) -> Json {
    // Collected before the message is forgotten, since its manifest cannot be read from the log
    // afterwards.
    const auto files = attachments(client, conv, id, author);
    const bool deleted = client.conversations.forget_message(conv, id, author);
    // A file goes with the last message that names it: it is no longer fetched, nor served to those who hold its
    // manifest.
    for (const auto& [file, manifest] : files) {
      // Asked only after the message is gone, or it would itself count as naming the file. With
      // one manifest in two chats, forgetting the first message keeps the file and forgetting the
      // second drops it.
      if (!still_named(client, manifest)) client.files.forget_file(file);
    }
    return {{"deleted", deleted}};
  });
}

TypingState read_typing_state(const Json& params) {
  const auto word = optional_str(params, "state");
  if (word == "recording") return TypingState::Recording;
  // "state" outranks "on": "off" with "on" set is still off. Any word other than "recording" and
  // "off" counts as typing, and "on" is read only when there is no word.
  return (word ? word != "off" : param_switch(params, "on")) ? TypingState::Typing : TypingState::Off;
}

Reply typing(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  return answer(engine, [&](Client& client, Instant now) -> Json {
    return {{"sent", client.conversations.send_typing(now, conv, read_typing_state(params))}};
  });
}

constexpr Method methods[] = {
    {"send", send},
    {"messages", messages},
    {"read", read},
    {"unread", unread},
    {"chats.activeSince", active_since},
    {"message.forget", forget},
    {"typing", typing},
};

}  // namespace

MethodTable message_methods() { return methods; }

}  // namespace tvq::ffi
