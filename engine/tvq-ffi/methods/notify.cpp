// How loudly an incoming message announces itself.
#include "tvq-ffi/methods/topics.hpp"
#include "tvq/client/client.hpp"
#include "tvq/content/rich.hpp"

namespace tvq::ffi {
namespace {

enum class Level : std::uint8_t { Silent, Normal, Mention };

constexpr std::string_view level_words[] = {"silent", "normal", "mention"};

struct Addressed {
  bool me = false;
  bool everyone = false;
};

/// Whom the message calls by name. Nothing for a message that is not in the log.
std::optional<Addressed> addressed(const Client& client, const ConvId& conv, std::string_view id_text) {
  const auto id = MessageId::from_hex(id_text);
  const Conversation* conversation = client.conversations.find(conv);
  if (!id || id->hex() != id_text || !conversation) return std::nullopt;
  const MessageEntry* message = conversation->find(*id);
  if (!message) return std::nullopt;
  const Json body = json::parse(message->body).value_or(Json::object());
  std::vector<std::string_view> named;
  for (const Json& item : json::elements(json::member(body, "m"))) {
    if (const auto text = json::as_text(item)) named.push_back(*text);
  }
  const std::vector<IdentityKey> mentions = rich::parse_key_list(named);
  // Anyone may write "all"; only those whom the group's policy lists may call on everyone.
  return Addressed{.me = std::ranges::find(mentions, client.own_key()) != mentions.end(),
                   .everyone = json::as_bool(json::member(body, "all")) == true &&
                               client.groups.is_policy_member(conv, message->author)};
}

Reply classify(EngineHandle& engine, const Json& params) {
  TVQ_TRY(conv, param_id<ConvId>(params, "conv"));
  TVQ_TRY(id, param_str(params, "id"));
  const bool muted = param_flag(params, "muted");
  const bool mention_notify = param_switch(params, "mentionNotify");
  TVQ_TRY(to, engine.call([&](Client& client, Instant) { return addressed(client, conv, id); }));
  // A message that is not in the log (yet) is announced as an ordinary one, muted or not.
  if (!to) return Json{{"level", level_words[static_cast<std::size_t>(Level::Normal)]}};
  Level level = muted ? Level::Silent : Level::Normal;
  if ((to->me || to->everyone) && mention_notify) level = Level::Mention;
  return Json{{"level", level_words[static_cast<std::size_t>(level)]}};
}

constexpr Method methods[] = {
    {"notify.classify", classify},
};

}  // namespace

MethodTable notify_methods() { return methods; }

}  // namespace tvq::ffi
