/*
 * Decides whether a request from the page may go on to the engine, and forwards nothing itself.
 * Two tables hold the policy: the methods allowed, and the parameters that carry file paths.
 * admit_request checks the method first, then asks GrantedPaths about each guarded path. A method
 * without a guard passes with its parameters unexamined, so a new method that takes a path needs
 * an entry in both tables.
 */
#include "shell/core/request_gate.hpp"

#include <fmt/core.h>

#include "tvq/foundation/json.hpp"

namespace shell {
namespace {

// clang-format off
constexpr std::string_view allowed_methods[] = {
    "backup.export", "backup.stage", "channel.create", "channel.join", "channel.list", "channel.neighbours",
    "channel.posts", "channel.publish", "channel.receive", "contact.accept", "contact.acceptAttest", "contact.ackKey",
    "contact.block", "contact.verify", "contacts", "crypto.passcodeHash", "device.cancelLink", "devices",
    "file.download", "file.progress", "file.share", "group.create", "group.exporter", "group.leave", "group.members",
    "group.policy", "group.remove", "group.setPolicy", "group.update", "groups", "history.import", "identity.sign",
    "identity.verify", "info", "invite.approve", "invite.create", "invite.deny", "invite.lobby", "invite.redeem",
    "ip.mode", "ip.verified", "live.card.verify", "live.cost", "live.edge.close", "live.edge.join", "live.edge.open",
    "live.edge.source", "live.edge.stats", "live.join", "live.relay", "live.stage", "live.start", "live.swarm.close",
    "live.swarm.key", "live.swarm.open", "live.swarm.peers", "live.swarm.stats", "live.swarm.want", "media.close",
    "media.open", "meet.connect", "meet.join", "meet.media.card", "meet.media.close", "meet.media.key",
    "meet.media.keys", "meet.media.open", "meet.media.peers", "meet.media.stats", "meet.send", "message.forget",
    "messages", "meta.all", "meta.get", "meta.put", "net", "offline.refresh", "offline.send", "offline.start",
    "offline.status", "offline.stop", "poll.tally", "protect.get", "protect.set", "ptt.join", "ptt.leave", "ptt.press",
    "ptt.release", "ptt.state", "qr.decode", "read", "search", "send", "setName", "typing",
};
// clang-format on
static_assert(std::ranges::is_sorted(allowed_methods));

struct PathGuard {
  std::string_view method;
  std::string_view parameter;
};

// A method may have several rows, since the loop below goes through the whole table and each
// matching row must pass.
constexpr PathGuard path_guards[] = {
    {"file.share", "path"},     {"backup.export", "path"}, {"backup.stage", "path"},
    {"history.import", "path"}, {"file.download", "dest"}, {"qr.decode", "path"},
};

}  // namespace

Outcome<> admit_request(std::string_view method, const Json& params, GrantedPaths& granted) {
  // Binary search relies on the byte order that the static_assert enforces: "contacts" comes after
  // "contact.verify" because '.' sorts before 's'. The match is exact, so "Info" is refused.
  if (!std::ranges::binary_search(allowed_methods, method))
    return refuse(fmt::format("method not allowed: {}", method));
  for (const PathGuard& guard : path_guards) {
    if (guard.method != method) continue;
    // A missing or mistyped path is the engine's to report.
    const auto path = tvq::json::as_text(tvq::json::member(params, guard.parameter));
    // For "qr.decode" with "/home/ann/a.png", only the last row matches, and the request passes if
    // that path was granted or really lies in the profile's cache.
    if (path && !granted.is_granted(*path)) {
      return refuse(fmt::format("PATH_NOT_ALLOWED: {} may only use files you picked", method));
    }
  }
  return {};
}

}  // namespace shell
