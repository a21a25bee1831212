/*
 * Renders engine events as the JSON objects that the host receives. event_to_json visits the
 * variant, and overload resolution picks the render for the alternative it holds, so a new kind of
 * event needs an overload here. Each object names its kind under "type", and identities,
 * conversations, files and devices go out as hex. The keys are a contract with the reader of the
 * events: renaming a C++ field must leave its key as it is. The two media kinds have no JSON form
 * and yield null.
 */
#include "tvq-ffi/event_json.hpp"

#include "tvq-ffi/json_values.hpp"
#include "tvq/foundation/base64.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::ffi {
namespace {

Json render(const event::Contact& e) {
  return {{"type", "contact"}, {"identity", e.identity.hex()}, {"safetyCode", e.safety_code}};
}

Json render(const event::Connected& e) {
  return {{"type", "connected"}, {"identity", e.identity.hex()}, {"relayed", e.relayed}};
}

Json render(const event::Disconnected& e) { return {{"type", "disconnected"}, {"identity", e.identity.hex()}}; }

Json render(const event::Message& e) {
  // JSON text has to be valid Unicode, so the body goes through text::lossy rather than out as it
  // is. What the host shows may therefore differ from the bytes in the event.
  return {{"type", "message"},
          {"conv", e.conv.hex()},
          {"from", e.from.hex()},
          {"id", e.id.hex()},
          {"body", text::lossy(e.body)}};
}

Json render(const event::Status& e) {
  // The state travels as a word, so the reader does not depend on the numbering of the enum.
  return {{"type", "status"}, {"id", e.id.hex()}, {"to", e.to.hex()}, {"state", to_word(e.state)}};
}

Json render(const event::FileOffered& e) {
  return {{"type", "fileOffered"}, {"conv", e.conv.hex()}, {"from", e.from.hex()},
          {"file", e.file.hex()},  {"name", e.name},       {"size", e.size}};
}

Json render(const event::FileComplete& e) { return {{"type", "fileComplete"}, {"file", e.file.hex()}}; }

Json render(const event::ConnectFailed&) { return {{"type", "connectFailed"}}; }

Json render(const event::InviteRefused& e) { return {{"type", "inviteRefused"}, {"reason", e.reason}}; }

Json render(const event::ClockSkew& e) { return {{"type", "clockSkew"}, {"peerAheadS", e.peer_ahead_s}}; }

Json render(const event::InviteStatus& e) {
  // "group" is present in each such event, whether or not there is a group, so a reader has to
  // test its value and not whether the key exists.
  return {
      {"type", "inviteStatus"}, {"inviter", e.inviter.hex()}, {"reason", e.reason}, {"group", hex_or_null(e.group)}};
}

Json render(const event::JoinRequest& e) {
  return {{"type", "joinRequest"}, {"target", e.target.hex()}, {"identity", e.identity.hex()}};
}

Json render(const event::ContactAgain& e) { return {{"type", "contactAgain"}, {"identity", e.identity.hex()}}; }

Json render(const event::VerifyAttested& e) { return {{"type", "verifyAttested"}, {"identity", e.identity.hex()}}; }

Json render(const event::KeyChanged& e) {
  return {{"type", "keyChanged"}, {"identity", e.identity.hex()}, {"wasVerified", e.was_verified}};
}

Json render(const event::Profile& e) { return {{"type", "profile"}, {"identity", e.identity.hex()}, {"name", e.name}}; }

Json render(const event::DevicesChanged& e) {
  // One event can report additions and revocations together, so a reader has to go through both
  // arrays.
  return {{"type", "devicesChanged"},
          {"account", e.account.hex()},
          {"added", hex_array(e.added)},
          {"revoked", hex_array(e.revoked)}};
}

Json render(const event::DeviceRevoked& e) { return {{"type", "deviceRevoked"}, {"device", e.device.hex()}}; }

Json render(const event::SelfRevoked&) { return {{"type", "selfRevoked"}}; }

// The parameter has no name because nothing of it is sent: the host learns that the event happened
// and has to ask for any details.
Json render(const event::Account&) { return {{"type", "account"}}; }

Json render(const event::LinkPending& e) {
  // The bare number inside unlock_at is sent, without a unit, so a change to what that type counts
  // would reach the host unnoticed.
  return {{"type", "linkPending"}, {"device", e.device.hex()}, {"unlockAt", e.unlock_at.value}};
}

Json render(const event::GroupJoined& e) { return {{"type", "groupJoined"}, {"conv", e.conv.hex()}, {"name", e.name}}; }

Json render(const event::GroupChanged& e) { return {{"type", "groupChanged"}, {"conv", e.conv.hex()}}; }

Json render(const event::Progress& e) {
  return {{"type", "progress"}, {"file", e.file.hex()}, {"have", e.have}, {"total", e.total}};
}

Json render(const event::FileStatus& e) {
  Json status{{"type", "fileStatus"},        {"file", e.file.hex()},  {"haveBytes", e.have_bytes},
              {"totalBytes", e.total_bytes}, {"rateBps", e.rate_bps}, {"sources", e.sources},
              {"waiting", e.waiting}};
  // "error" is added only when there is one. Here the presence of the key is itself the signal,
  // unlike "group" in other events, which is sent in any case.
  if (!e.error.empty()) status["error"] = e.error;
  return status;
}

Json render(const event::XferDiag& e) {
  return {{"type", "xferDiag"},    {"downloads", e.downloads}, {"uploads", e.uploads},
          {"downBps", e.down_bps}, {"upBps", e.up_bps},        {"path", e.path},
          {"rttMs", e.rtt_ms},     {"cwnd", e.cwnd},           {"lost", e.lost},
          {"sent", e.sent}};
}

Json render(const event::BlobHeld& e) {
  return {{"type", "blobHeld"},
          {"file", e.file.hex()},
          {"holder", e.holder.hex()},
          {"chunks", e.chunks},
          {"total", e.total}};
}

Json render(const event::Mailbox& e) { return {{"type", "mailbox"}, {"count", e.count}}; }

Json render(const event::Typing& e) {
  // "on" and "state" both come from the same field, so they cannot disagree: Off gives false, and
  // any other state gives true, including one added later. A reader that needs no more than yes or
  // no can ignore "state".
  return {{"type", "typing"},
          {"identity", e.identity.hex()},
          {"conv", e.conv.hex()},
          {"on", e.state != TypingState::Off},
          {"state", to_word(e.state)}};
}

Json render(const event::Wake& e) {
  // The token is raw bytes, which a JSON string cannot hold directly, so it is spelled out in hex.
  return {{"type", "wake"}, {"identity", e.identity.hex()}, {"token", hex_encode(e.token)}};
}

Json render(const event::HistorySync& e) {
  // "done" and "failed" are separate members, so a reader that waits for the end of a sync should
  // look at both.
  return {{"type", "historySync"}, {"from", e.from.hex()}, {"have", e.have},   {"total", e.total},
          {"done", e.done},        {"failed", e.failed},   {"chats", e.chats}, {"messages", e.messages}};
}

Json render(const event::DirectConsentNeeded& e) {
  return {{"type", "directConsentNeeded"}, {"identity", e.identity.hex()}, {"nearby", e.nearby}};
}

Json render(const event::Rendezvous& e) {
  return {{"type", "rendezvous"}, {"cands", e.cands}, {"symmetric", e.symmetric}};
}

Json render(const event::ConnectProgress& e) { return {{"type", "connectProgress"}, {"stage", e.stage}, {"ms", e.ms}}; }

Json render(const event::CodeResolved& e) {
  return {{"type", "codeResolved"}, {"inviter", e.inviter.hex()}, {"group", hex_or_null(e.group)}};
}

Json render(const event::GuestSession& e) {
  return {{"type", "guestSession"}, {"identity", e.identity.hex()}, {"target", e.target.hex()}, {"host", e.host}};
}

Json render(const event::CodeFailed& e) { return {{"type", "codeFailed"}, {"reason", e.reason}}; }

Json render(const event::Diag& e) { return {{"type", "diag"}, {"line", e.line}}; }

Json render(const event::Meet& e) {
  // The data is base64 and not hex because it is the shorter form: 1200 bytes become 1600
  // characters instead of 2400. A reader has to decode this member differently from the hex ones.
  return {{"type", "meet"}, {"peer", e.peer.hex()}, {"data", base64_encode(e.data)}, {"r", e.reliable}};
}

// The overload has to exist because std::visit needs one for each alternative, even where there is
// nothing to render. Whoever calls event_to_json has to test for null before sending the text,
// since a sink expects an object.
Json render(const event::MediaPacket&) { return nullptr; }

Json render(const event::MeetMedia&) { return nullptr; }

}  // namespace

Json event_to_json(const EngineEvent& event) {
  // All branches of a visit must return the same type. They do because each render declares Json,
  // which also turns the nullptr of the media kinds into a JSON null.
  return std::visit([](const auto& kind) { return render(kind); }, event);
}

}  // namespace tvq::ffi
