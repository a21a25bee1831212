#pragma once

#include <variant>

#include "tvq/foundation/file_meta.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

using ContactCheckValue = FixedBytes<16, struct ContactCheckValueTag>;

/// The kinds of `PeerMessage`, their fields in wire order. A receiver refuses what exceeds a `max_` constant, so the
/// sender has to keep within them.
namespace msg {

/// A message of a direct or group conversation.
struct Chat {
  static constexpr std::uint8_t tag = 1;
  static constexpr std::size_t max_participants = 255;
  static constexpr std::size_t max_body = 65'536;

  ConvId conv;
  MessageId id;
  /// The sender's counter in this conversation.
  std::uint64_t seq = 0;
  std::uint64_t sent_ms = 0;
  std::vector<IdentityKey> participants;
  Bytes body;

  bool operator==(const Chat&) const = default;
};

/// Acknowledges anything that carries an id.
struct Delivered {
  static constexpr std::uint8_t tag = 2;

  MessageId id;

  bool operator==(const Delivered&) const = default;
};

/// The user has seen the message.
struct Read {
  static constexpr std::uint8_t tag = 3;

  MessageId id;

  bool operator==(const Read&) const = default;
};

/// Asks for chunks of a file.
struct ChunkRequest {
  static constexpr std::uint8_t tag = 4;
  static constexpr std::size_t max_indexes = 1024;

  FileId file;
  std::vector<std::uint64_t> indexes;

  bool operator==(const ChunkRequest&) const = default;
};

/// One chunk as it travels, with the Merkle proof of its leaf.
struct Chunk {
  static constexpr std::uint8_t tag = 5;
  static constexpr std::size_t max_proof = 64;

  FileId file;
  std::uint64_t index = 0;
  std::vector<Hash> proof;
  Bytes data;

  bool operator==(const Chunk&) const = default;
};

/// Offers a file in a conversation.
struct FileOffer {
  static constexpr std::uint8_t tag = 6;
  static constexpr std::size_t max_name = 1024;

  ConvId conv;
  MessageId id;
  FileMeta meta;
  std::string name;

  bool operator==(const FileOffer&) const = default;
};

/// What an engine tells a contact when a session comes up.
struct PeerHello {
  static constexpr std::uint8_t tag = 7;
  static constexpr std::size_t max_name = 256;
  static constexpr std::size_t max_device_list = 65'536;
  static constexpr std::size_t max_addresses = 8;

  std::string name;
  std::optional<SocketAddress> relay;
  /// An encoded `DeviceList`; empty when the sender has none.
  Bytes device_list;
  /// Only the first `max_addresses` are sent.
  std::vector<SocketAddress> addresses;

  bool operator==(const PeerHello&) const = default;
};

/// Asks the receiver for a key package.
struct GroupInvite {
  static constexpr std::uint8_t tag = 8;
  static constexpr std::size_t max_name = 256;

  ConvId group;
  std::string name;

  bool operator==(const GroupInvite&) const = default;
};

/// Answers a `GroupInvite`.
struct KeyPackageReply {
  static constexpr std::uint8_t tag = 9;
  static constexpr std::size_t max_key_package = 4096;

  ConvId group;
  Bytes key_package;

  bool operator==(const KeyPackageReply&) const = default;
};

/// Lets the receiver into a group.
struct GroupWelcome {
  static constexpr std::uint8_t tag = 10;
  static constexpr std::size_t max_name = 256;
  static constexpr std::size_t max_welcome = 1'048'576;

  ConvId group;
  MessageId id;
  std::string name;
  Bytes welcome;

  bool operator==(const GroupWelcome&) const = default;
};

/// Moves a group to its next epoch. Travels only inside a `GroupRelay`.
struct GroupCommit {
  static constexpr std::uint8_t tag = 11;
  static constexpr std::size_t max_commit = 1'048'576;

  ConvId group;
  MessageId id;
  Bytes commit;

  bool operator==(const GroupCommit&) const = default;
};

/// A sealed group message. Travels only inside a `GroupRelay`.
struct GroupPayload {
  static constexpr std::uint8_t tag = 12;
  static constexpr std::size_t max_sealed = 66'560;

  ConvId group;
  MessageId id;
  std::uint64_t seq = 0;
  std::uint64_t sent_ms = 0;
  Bytes sealed;

  bool operator==(const GroupPayload&) const = default;
};

/// Signed gossip whose body is an encoded `GroupCommit` or `GroupPayload`.
struct GroupRelay {
  static constexpr std::uint8_t tag = 13;
  static constexpr std::size_t max_record = 1'048'576;

  Bytes record;

  bool operator==(const GroupRelay&) const = default;
};

/// A newly signed list of an account's devices.
struct DeviceListUpdate {
  static constexpr std::uint8_t tag = 14;
  static constexpr std::size_t max_device_list = 65'536;

  MessageId id;
  Bytes device_list;
  /// The receiver is the device that has just been approved.
  bool joining = false;

  bool operator==(const DeviceListUpdate&) const = default;
};

/// The sender's token for wake-ups; an empty one withdraws it.
struct PushToken {
  static constexpr std::uint8_t tag = 15;
  static constexpr std::size_t max_token = 512;

  Bytes token;

  bool operator==(const PushToken&) const = default;
};

/// Names the ratchet that the sender has with the receiver; all zero for none.
struct RatchetHello {
  static constexpr std::uint8_t tag = 16;

  RatchetSessionId session;

  bool operator==(const RatchetHello&) const = default;
};

/// Starts a ratchet.
struct RatchetInit {
  static constexpr std::uint8_t tag = 17;
  static constexpr std::size_t max_pq_key = 1184;

  RatchetSessionId session;
  DhPublicKey ratchet_key;
  Bytes pq_key;

  bool operator==(const RatchetInit&) const = default;
};

/// Another `PeerMessage`, or nothing, under the ratchet.
struct RatchetMessage {
  static constexpr std::uint8_t tag = 18;
  static constexpr std::size_t max_ciphertext = 1'048'576;

  Bytes ciphertext;

  bool operator==(const RatchetMessage&) const = default;
};

/// The onion relays that the sender announces.
struct OnionNodes {
  static constexpr std::uint8_t tag = 19;
  static constexpr std::size_t max_nodes = 65'536;

  Bytes nodes;

  bool operator==(const OnionNodes&) const = default;
};

/// An onion packet handed over inside a session.
struct OnionPacket {
  static constexpr std::uint8_t tag = 20;
  static constexpr std::size_t max_packet = 1200;

  Bytes packet;

  bool operator==(const OnionPacket&) const = default;
};

/// Asks which chunks of a file the receiver holds.
struct HaveRequest {
  static constexpr std::uint8_t tag = 21;

  FileId file;

  bool operator==(const HaveRequest&) const = default;
};

/// Answers a `HaveRequest`.
struct Have {
  static constexpr std::uint8_t tag = 22;
  static constexpr std::size_t max_bitmap = 524'288;

  FileId file;
  bool complete = false;
  /// Chunk i is bit i % 8 of byte i / 8.
  Bytes bitmap;

  bool operator==(const Have&) const = default;
};

/// Asks for the leaf hashes of a file.
struct LeafRequest {
  static constexpr std::uint8_t tag = 23;

  FileId file;

  bool operator==(const LeafRequest&) const = default;
};

/// One batch of a file's leaf hashes.
struct Leaves {
  static constexpr std::uint8_t tag = 24;
  static constexpr std::size_t max_hashes = 16'384;

  FileId file;
  std::uint64_t first = 0;
  std::vector<Hash> hashes;

  bool operator==(const Leaves&) const = default;
};

/// Asks the receiver to keep a file for a recipient who is offline.
struct HoldRequest {
  static constexpr std::uint8_t tag = 25;

  FileId file;
  std::uint64_t size = 0;
  Hash root;
  IdentityKey recipient;
  UnixSeconds expires;

  bool operator==(const HoldRequest&) const = default;
};

/// Tells a holder that it may drop the file.
struct HoldRelease {
  static constexpr std::uint8_t tag = 26;

  FileId file;

  bool operator==(const HoldRelease&) const = default;
};

/// Answers a request to join that waited in the lobby.
struct LobbyDecision {
  static constexpr std::uint8_t tag = 27;
  static constexpr std::uint8_t denied = 5;
  static constexpr std::uint8_t approved = 6;

  std::uint8_t code = 0;

  bool operator==(const LobbyDecision&) const = default;
};

/// Keeps the devices of one account in step. What the fields mean depends on `kind`.
struct SyncRecord {
  static constexpr std::uint8_t tag = 28;
  static constexpr std::size_t max_body = 65'536;

  MessageId record_id;
  std::uint8_t kind = 0;
  ConvId conv;
  IdentityKey peer;
  MessageId message_id;
  IdentityKey author;
  std::uint64_t seq = 0;
  std::uint64_t time_ms = 0;
  Bytes body;

  bool operator==(const SyncRecord&) const = default;
};

/// Derived from the contact secret: shows that the sender is a contact.
struct ContactCheck {
  static constexpr std::uint8_t tag = 29;

  ContactCheckValue value;

  bool operator==(const ContactCheck&) const = default;
};

/// A kind that a later version may define. It decodes, and is ignored.
struct Unknown {
  static constexpr std::uint8_t first_tag = 128;

  std::uint8_t tag = first_tag;

  bool operator==(const Unknown&) const = default;
};

/// In the order of the tags.
using Kinds =
    std::variant<Chat, Delivered, Read, ChunkRequest, Chunk, FileOffer, PeerHello, GroupInvite, KeyPackageReply,
                 GroupWelcome, GroupCommit, GroupPayload, GroupRelay, DeviceListUpdate, PushToken, RatchetHello,
                 RatchetInit, RatchetMessage, OnionNodes, OnionPacket, HaveRequest, Have, LeafRequest, Leaves,
                 HoldRequest, HoldRelease, LobbyDecision, SyncRecord, ContactCheck, Unknown>;

}  // namespace msg

/// What one engine says to another inside a session, and the form in which messages are logged: the version byte 1,
/// the kind's tag, its fields. Any kind converts to it, and `std::visit` takes it.
struct PeerMessage : msg::Kinds {
  using msg::Kinds::variant;

  /// Null when the message is of another kind.
  template <class Kind>
  [[nodiscard]] const Kind* as() const {
    return std::get_if<Kind>(this);
  }

  [[nodiscard]] std::uint8_t tag() const;

  [[nodiscard]] Bytes encode() const;

  /// Ignores bytes after the last field.
  [[nodiscard]] static Decoded<PeerMessage> decode(ByteView bytes);

  bool operator==(const PeerMessage&) const = default;
};

}  // namespace tvq
