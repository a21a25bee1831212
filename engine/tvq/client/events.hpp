#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tvq/foundation/ids.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

/// How far a sent message has come. It only ever rises, and nothing follows `Failed`.
enum class MessageState : std::uint8_t { Queued = 0, Sent = 1, Delivered = 2, Read = 3, Failed = 9 };

[[nodiscard]] std::optional<MessageState> message_state_from(std::uint64_t stored);
[[nodiscard]] std::string_view to_word(MessageState state);

enum class TypingState : std::uint8_t { Off = 0, Typing = 1, Recording = 2 };

[[nodiscard]] std::string_view to_word(TypingState state);

/// What the client tells its host. A `std::string_view` in here is always a constant word.
namespace event {

/// A new contact.
struct Contact {
  IdentityKey identity;
  std::string safety_code;
};

/// A session came up, or moved to another path.
struct Connected {
  IdentityKey identity;
  bool relayed = false;
};

struct Disconnected {
  IdentityKey identity;
};

struct Message {
  ConvId conv;
  IdentityKey from;
  MessageId id;
  Bytes body;
};

/// A message of ours has come further with one recipient.
struct Status {
  MessageId id;
  IdentityKey to;
  MessageState state = MessageState::Queued;
};

struct FileOffered {
  ConvId conv;
  IdentityKey from;
  FileId file;
  std::string name;
  std::uint64_t size = 0;
};

struct FileComplete {
  FileId file;
};

struct ConnectFailed {};

/// We turned a handshake away.
struct InviteRefused {
  std::string_view reason;
};

struct ClockSkew {
  std::int64_t peer_ahead_s = 0;
};

/// An inviter's answer to our redemption.
struct InviteStatus {
  IdentityKey inviter;
  std::string_view reason;
  std::optional<ConvId> group;
};

struct JoinRequest {
  ConvId target;
  IdentityKey identity;
};

/// Someone who is a contact already redeemed one of our contact invites.
struct ContactAgain {
  IdentityKey identity;
};

/// A contact says that they have verified our safety number.
struct VerifyAttested {
  IdentityKey identity;
};

struct KeyChanged {
  IdentityKey identity;
  bool was_verified = false;
};

struct Profile {
  IdentityKey identity;
  std::string name;
};

struct DevicesChanged {
  IdentityKey account;
  std::vector<IdentityKey> added;
  std::vector<IdentityKey> revoked;
};

struct DeviceRevoked {
  IdentityKey device;
};

struct SelfRevoked {};

/// Our own account's device list changed.
struct Account {};

struct LinkPending {
  IdentityKey device;
  UnixSeconds unlock_at;
};

struct GroupJoined {
  ConvId conv;
  std::string name;
};

struct GroupChanged {
  ConvId conv;
};

/// A download's progress, in chunks.
struct Progress {
  FileId file;
  std::uint64_t have = 0;
  std::uint64_t total = 0;
};

struct FileStatus {
  FileId file;
  std::uint64_t have_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t rate_bps = 0;
  std::uint64_t sources = 0;
  bool waiting = false;
  /// Why nothing more can be written; empty while it can.
  std::string error;
};

struct XferDiag {
  std::uint64_t downloads = 0;
  std::uint64_t uploads = 0;
  std::uint64_t down_bps = 0;
  std::uint64_t up_bps = 0;
  std::string_view path;
  std::uint64_t rtt_ms = 0;
  std::uint64_t cwnd = 0;
  std::uint64_t lost = 0;
  std::uint64_t sent = 0;
};

/// How much of our file a holder keeps for its recipient.
struct BlobHeld {
  FileId file;
  IdentityKey holder;
  std::uint64_t chunks = 0;
  std::uint64_t total = 0;
};

/// Messages were fetched from a relay mailbox.
struct Mailbox {
  std::uint64_t count = 0;
};

struct Typing {
  IdentityKey identity;
  ConvId conv;
  TypingState state = TypingState::Off;
};

/// Mail waits for a contact who can be woken with this push token.
struct Wake {
  IdentityKey identity;
  Bytes token;
};

struct HistorySync {
  IdentityKey from;
  std::uint64_t have = 0;
  std::uint64_t total = 0;
  bool done = false;
  bool failed = false;
  std::uint64_t chats = 0;
  std::uint64_t messages = 0;
};

/// The peer can be reached only by showing them our address.
struct DirectConsentNeeded {
  IdentityKey identity;
  bool nearby = false;
};

/// A peer's address record was found.
struct Rendezvous {
  std::uint64_t cands = 0;
  bool symmetric = false;
};

struct ConnectProgress {
  std::string_view stage;
  std::uint64_t ms = 0;
};

struct CodeResolved {
  IdentityKey inviter;
  std::optional<ConvId> group;
};

/// A session opened by a live link. Only the host knows the target; the guest sees zeros.
struct GuestSession {
  IdentityKey identity;
  ConvId target;
  bool host = false;
};

struct CodeFailed {
  std::string reason;
};

struct Diag {
  std::string line;
};

/// A datagram of a one-to-one call. The media tasks take it; the page never sees it.
struct MediaPacket {
  IdentityKey peer;
  Bytes data;
};

/// What a peer sent with `send_app_packet`.
struct Meet {
  IdentityKey peer;
  Bytes data;
  bool reliable = false;
};

/// A datagram of a meeting. The media tasks take it; the page never sees it.
struct MeetMedia {
  IdentityKey peer;
  Bytes data;
};

}  // namespace event

using EngineEvent =
    std::variant<event::Contact, event::Connected, event::Disconnected, event::Message, event::Status,
                 event::FileOffered, event::FileComplete, event::ConnectFailed, event::InviteRefused, event::ClockSkew,
                 event::InviteStatus, event::JoinRequest, event::ContactAgain, event::VerifyAttested, event::KeyChanged,
                 event::Profile, event::DevicesChanged, event::DeviceRevoked, event::SelfRevoked, event::Account,
                 event::LinkPending, event::GroupJoined, event::GroupChanged, event::Progress, event::FileStatus,
                 event::XferDiag, event::BlobHeld, event::Mailbox, event::Typing, event::Wake, event::HistorySync,
                 event::DirectConsentNeeded, event::Rendezvous, event::ConnectProgress, event::CodeResolved,
                 event::GuestSession, event::CodeFailed, event::Diag, event::MediaPacket, event::Meet,
                 event::MeetMedia>;

}  // namespace tvq
