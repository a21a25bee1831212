/*
 * Turns peer messages into bytes and back through a single description of each kind. `Layouts`
 * names a kind's fields in wire order by calling `plain`, `varint`, `sized` and `list` on an io
 * object: with `FieldWriter` those calls append to the output, with `FieldReader` they fill the
 * message. `encode` writes the version and the tag before the fields; `decode` reads those two
 * itself and uses the tag to pick a function from `decoders`. Field calls do not return errors:
 * the reader keeps the first one, and `decode_kind` looks at it once after the last field.
 */
#include "tvq/foundation/peer_message.hpp"

namespace tvq {
namespace {

constexpr std::uint8_t version = 1;

/// How a list announces its length.
enum class Count { Byte, Varint };

/// Writes the fields that a layout names.
class FieldWriter {
 public:
  // `Layouts::of` takes its message through this alias: const here, mutable in `FieldReader`.
  template <class Kind>
  using Ref = const Kind&;

  explicit FieldWriter(WireWriter& out) : out_(out) {}

  template <class... Fields>
  FieldWriter& plain(const Fields&... fields) {
    (put(fields), ...);
    return *this;
  }

  FieldWriter& varint(std::uint64_t value) {
    out_.varint(value);
    return *this;
  }

  // The limit is not applied here: data that is too long is written whole, and it is the receiver
  // that refuses it.
  FieldWriter& sized(ByteInput data, std::size_t /*max_length*/) {
    out_.bytes(data);
    return *this;
  }

  // A Byte list is cut to `max_count`: ten addresses in a `PeerHello` go out as the count 8 and
  // the first eight. A Varint list is written whole, so its sender must keep within the limit.
  template <class T>
  FieldWriter& list(Count form, const std::vector<T>& items, std::size_t max_count) {
    // A count byte that wrapped around would shift every field after the list.
    const std::size_t count = form == Count::Byte ? std::min(items.size(), max_count) : items.size();
    // The cast loses nothing as long as the limit of a Byte list is at most 255; `Layouts` uses
    // 255, 64 and 8.
    form == Count::Byte ? out_.u8(static_cast<std::uint8_t>(count)) : out_.varint(count);
    for (const T& item : std::span{items}.first(count)) put_element(item);
    return *this;
  }

 private:
  void put(bool flag) { out_.u8(flag ? 1 : 0); }
  void put(std::uint8_t value) { out_.u8(value); }
  void put(std::uint64_t value) { out_.u64(value); }
  void put(UnixSeconds time) { out_.u64(time.value); }
  void put(ByteView id) { out_.raw(id); }
  void put(const FileMeta& meta) { meta.encode(out_); }
  void put(const SocketAddress& address) { out_.socket_address(address); }
  void put(const std::optional<SocketAddress>& address) {
    put(address.has_value());
    if (address) put(*address);
  }

  // Preferred over the template below for numbers, so that a list element is a varint where `put`
  // would write a fixed-width value.
  void put_element(std::uint64_t number) { varint(number); }
  void put_element(const auto& item) { put(item); }

  WireWriter& out_;
};

/// Reads the fields that a layout names, up to the first error.
class FieldReader {
 public:
  template <class Kind>
  using Ref = Kind&;

  explicit FieldReader(WireReader& in) : in_(in) {}

  [[nodiscard]] std::optional<DecodeError> error() const { return error_; }

  template <class... Fields>
  FieldReader& plain(Fields&... fields) {
    (get(fields), ...);
    return *this;
  }

  FieldReader& varint(std::uint64_t& value) { return take(value, in_.varint()); }
  FieldReader& sized(Bytes& data, std::size_t max_length) { return take(data, in_.owned_bytes(max_length)); }
  FieldReader& sized(std::string& text, std::size_t max_length) { return take(text, in_.text(max_length)); }

  template <class T>
  FieldReader& list(Count form, std::vector<T>& items, std::size_t max_count) {
    std::uint64_t count = 0;
    form == Count::Byte ? take(count, in_.u8()) : varint(count);
    // Checked before any element is read, so an excessive count fails without filling the list:
    // 1025 indexes in a `ChunkRequest` give TooLong, 9 addresses in a `PeerHello` give Malformed.
    if (!error_ && count > max_count) error_ = form == Count::Byte ? DecodeError::Malformed : DecodeError::TooLong;
    while (!error_ && items.size() < count) get_element(items.emplace_back());
    return *this;
  }

 private:
  // Stores a value unless an error came earlier. The argument is evaluated before the call, so
  // `in_` is still read after an error, but the result is dropped and the field keeps what it had.
  // `Field` and `T` may differ, which lets a count byte land in a 64-bit count.
  template <class Field, class T>
  FieldReader& take(Field& field, Decoded<T> read) {
    if (error_) return *this;
    if (read) {
      field = std::move(*read);
    } else {
      error_ = read.error();
    }
    return *this;
  }

  void get(bool& flag) {
    std::uint8_t byte = 0;
    get(byte);
    // Only 1 means true; 0 and 2 both read as false. After a failed read the byte is still 0, so
    // an optional address stays empty.
    flag = byte == 1;
  }
  void get(std::uint8_t& value) { take(value, in_.u8()); }
  void get(std::uint64_t& value) { take(value, in_.u64()); }
  void get(UnixSeconds& time) { get(time.value); }
  template <std::size_t N, class Tag>
  void get(FixedBytes<N, Tag>& id) {
    take(id, in_.fixed<FixedBytes<N, Tag>>());
  }
  void get(FileMeta& meta) { take(meta, FileMeta::decode(in_)); }
  void get(SocketAddress& address) { take(address, in_.socket_address()); }
  void get(std::optional<SocketAddress>& address) {
    bool present = false;
    get(present);
    if (present) get(address.emplace());
  }

  void get_element(std::uint64_t& number) { varint(number); }
  void get_element(auto& item) { get(item); }

  WireReader& in_;
  std::optional<DecodeError> error_;
};

/// The wire form of every kind, stated once for both directions. Numbers in lists are varints.
template <class Io>
struct Layouts {
  template <class Kind>
  using Ref = Io::template Ref<Kind>;

  Io& io;

  // The order of the calls is the wire order. Both directions share it, so swapping two fields
  // would still round-trip here, yet misread messages that were logged or sent with the former
  // order.
  void of(Ref<msg::Chat> m) {
    io.plain(m.conv, m.id, m.seq, m.sent_ms)
        .list(Count::Byte, m.participants, m.max_participants)
        .sized(m.body, m.max_body);
  }
  void of(Ref<msg::Delivered> m) { io.plain(m.id); }
  void of(Ref<msg::Read> m) { io.plain(m.id); }
  void of(Ref<msg::ChunkRequest> m) { io.plain(m.file).list(Count::Varint, m.indexes, m.max_indexes); }
  void of(Ref<msg::Chunk> m) {
    io.plain(m.file).varint(m.index).list(Count::Byte, m.proof, m.max_proof).sized(m.data, files::chunk_size);
  }
  void of(Ref<msg::FileOffer> m) { io.plain(m.conv, m.id, m.meta).sized(m.name, m.max_name); }
  void of(Ref<msg::PeerHello> m) {
    io.sized(m.name, m.max_name)
        .plain(m.relay)
        .sized(m.device_list, m.max_device_list)
        .list(Count::Byte, m.addresses, m.max_addresses);
  }
  void of(Ref<msg::GroupInvite> m) { io.plain(m.group).sized(m.name, m.max_name); }
  void of(Ref<msg::KeyPackageReply> m) { io.plain(m.group).sized(m.key_package, m.max_key_package); }
  void of(Ref<msg::GroupWelcome> m) {
    io.plain(m.group, m.id).sized(m.name, m.max_name).sized(m.welcome, m.max_welcome);
  }
  void of(Ref<msg::GroupCommit> m) { io.plain(m.group, m.id).sized(m.commit, m.max_commit); }
  void of(Ref<msg::GroupPayload> m) { io.plain(m.group, m.id, m.seq, m.sent_ms).sized(m.sealed, m.max_sealed); }
  void of(Ref<msg::GroupRelay> m) { io.sized(m.record, m.max_record); }
  void of(Ref<msg::DeviceListUpdate> m) { io.plain(m.id).sized(m.device_list, m.max_device_list).plain(m.joining); }
  void of(Ref<msg::PushToken> m) { io.sized(m.token, m.max_token); }
  void of(Ref<msg::RatchetHello> m) { io.plain(m.session); }
  void of(Ref<msg::RatchetInit> m) { io.plain(m.session, m.ratchet_key).sized(m.pq_key, m.max_pq_key); }
  void of(Ref<msg::RatchetMessage> m) { io.sized(m.ciphertext, m.max_ciphertext); }
  void of(Ref<msg::OnionNodes> m) { io.sized(m.nodes, m.max_nodes); }
  void of(Ref<msg::OnionPacket> m) { io.sized(m.packet, m.max_packet); }
  void of(Ref<msg::HaveRequest> m) { io.plain(m.file); }
  void of(Ref<msg::Have> m) { io.plain(m.file, m.complete).sized(m.bitmap, m.max_bitmap); }
  void of(Ref<msg::LeafRequest> m) { io.plain(m.file); }
  void of(Ref<msg::Leaves> m) { io.plain(m.file).varint(m.first).list(Count::Varint, m.hashes, m.max_hashes); }
  void of(Ref<msg::HoldRequest> m) { io.plain(m.file, m.size, m.root, m.recipient, m.expires); }
  void of(Ref<msg::HoldRelease> m) { io.plain(m.file); }
  void of(Ref<msg::LobbyDecision> m) { io.plain(m.code); }
  void of(Ref<msg::SyncRecord> m) {
    io.plain(m.record_id, m.kind, m.conv, m.peer, m.message_id, m.author, m.seq, m.time_ms).sized(m.body, m.max_body);
  }
  void of(Ref<msg::ContactCheck> m) { io.plain(m.value); }
};

// Each instance has the same signature, whatever its kind, so that one array can hold them all.
// After an error the partly filled message is discarded.
template <class Kind>
Decoded<PeerMessage> decode_kind(WireReader& in) {
  Kind message;
  FieldReader fields{in};
  Layouts<FieldReader>{fields}.of(message);
  if (const auto error = fields.error()) return std::unexpected(*error);
  return PeerMessage{std::move(message)};
}

template <std::size_t Index>
using KindAt = std::variant_alternative_t<Index, msg::Kinds>;

template <std::size_t... Index>
constexpr auto decoders_for(std::index_sequence<Index...>) {
  // Ties the place in the variant to the tag: `Chat` at index 0 must have tag 1. A kind inserted
  // out of order stops the build instead of being decoded as its neighbour.
  static_assert(((KindAt<Index>::tag == Index + 1) && ...));
  return std::array{&decode_kind<KindAt<Index>>...};
}

/// By tag, from 1; `Unknown` has none.
constexpr auto decoders = decoders_for(std::make_index_sequence<std::variant_size_v<msg::Kinds> - 1>{});

}  // namespace

// For `Unknown` this is the tag that was received, held in a member; for the other kinds it is a
// constant of the type.
std::uint8_t PeerMessage::tag() const {
  return std::visit([](const auto& kind) { return kind.tag; }, *this);
}

Bytes PeerMessage::encode() const {
  WireWriter out;
  out.u8(version).u8(tag());
  FieldWriter fields{out};
  std::visit(
      [&]<class Kind>(const Kind& kind) {
        if constexpr (std::same_as<Kind, msg::Unknown>) {
          // An `Unknown` holds nothing but its tag, so encoding one that was decoded does not
          // bring back its fields.
          out.bytes({});
        } else {
          Layouts<FieldWriter>{fields}.of(kind);
        }
      },
      *this);
  return out.take();
}

Decoded<PeerMessage> PeerMessage::decode(ByteView bytes) {
  WireReader in{bytes};
  TVQ_CHECK(in.expect_u8(version));
  TVQ_TRY(tag, in.u8());
  // Has to come before the range check, which would refuse these tags as Malformed. Tags from 128
  // up decode without a look at the rest; 0 and 30 to 127 are errors.
  if (tag >= msg::Unknown::first_tag) return PeerMessage{msg::Unknown{tag}};
  if (tag == 0 || tag > decoders.size()) return std::unexpected(DecodeError::Malformed);
  // Tags start at 1 and the array at 0: tag 5 takes entry 4, `Chunk`.
  return decoders[tag - 1](in);
}

}  // namespace tvq
