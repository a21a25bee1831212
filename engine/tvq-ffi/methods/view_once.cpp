// Messages that are shown once and then forgotten. The marker outlives the message, so that every screen knows it was
// opened.
#include <system_error>

#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"

namespace tvq::ffi {
namespace {

// Followed by the message id in hex, this is the key of the marker among the meta records.
constexpr std::string_view marker_prefix = "vo.";
constexpr std::string_view opened = "opened";

// Looks only for the marker, so it still answers after the message is gone. The id is used as it
// was given, and must be spelled as hex() writes it, because consume() stores it that way.
Reply state(EngineHandle& engine, const Json& params) {
  TVQ_TRY(id, param_str(params, "id"));
  return answer(engine, [key = std::string{marker_prefix} + std::string{id}](Client& client, Instant) -> Json {
    return {{"opened", client.meta.get(key).has_value()}};
  });
}

Reply consume(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  TVQ_TRY(id, param_id<MessageId>(params, "id"));
  TVQ_TRY(author, optional_id<IdentityKey>(params, "author"));
  const std::optional<std::string_view> path = optional_str(params, "path");
  TVQ_TRY(consumed, engine.call([&](Client& client, Instant) -> Result<bool> {
    const Conversation* conversation = client.conversations.find(conv);
    const MessageEntry* message = !conversation ? nullptr
                                  : author      ? conversation->find(id, *author)
                                                : conversation->find(id);
    if (!message) return false;
    const auto body = json::parse(message->body);
    if (!body || !is_view_once(*body)) return false;
    // Marked first: a message gone without its marker could be sent again and shown again.
    if (const auto marked = client.meta.put(std::string{marker_prefix} + id.hex(), opened); !marked) {
      return io_error(marked.error().message());
    }
    client.conversations.forget_message(conv, id, message->author);
    return true;
  }));
  // The first unwrapping was for the call to the engine task, this one is for the outcome of the
  // function that ran there.
  TVQ_TRY(done, std::move(consumed));
  if (!done) return engine_error("NOT_VIEW_ONCE", "not a view-once message");
  if (path) {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path{*path}, ignored);
  }
  // Drops the index of every conversation, so the next search reads the logs anew. It must stay
  // outside the engine call: a search holds the cache's lock while it waits for the engine task,
  // and taking that lock there would block both.
  forget_search_index(engine);
  return ok();
}

constexpr Method methods[] = {
    {"viewonce.state", state},
    {"viewonce.consume", consume},
};

}  // namespace

// Only the number 1 counts; true, "1" and a missing member do not.
bool is_view_once(const Json& body) {
  const Json& flag = json::member(body, "vo");
  return flag.is_number() && flag == 1;
}

MethodTable view_once_methods() { return methods; }

}  // namespace tvq::ffi
