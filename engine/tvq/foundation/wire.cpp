/*
 * Holds the writer's and reader's longer methods for the binary formats. Reads here come down to
 * `raw`, which checks the bytes left before it moves the cursor, and a failed step ends the method
 * with its error.
 */
#include "tvq/foundation/wire.hpp"

#include "tvq/foundation/text.hpp"

namespace tvq {

template <class Buffer>
BasicWireWriter<Buffer>& BasicWireWriter<Buffer>::varint(std::uint64_t value) {
  if (value > wire::max_varint) fatal("varint overflow");
  // The top two bits tell the size: 300 (0x012C) needs two bytes and goes out as 41 2C.
  switch (wire::varint_size(value)) {
    case 1:
      return u8(static_cast<std::uint8_t>(value));
    case 2:
      return u16(static_cast<std::uint16_t>(value | 0x4000));
    case 4:
      return u32(static_cast<std::uint32_t>(value | 0x8000'0000));
    default:
      return u64(value | 0xC000'0000'0000'0000);
  }
}

template <class Buffer>
BasicWireWriter<Buffer>& BasicWireWriter<Buffer>::raw(ByteInput data) {
  append(buffer_, data);
  return *this;
}

// The header declares these two as extern templates, so other files link to the code made here.
template class BasicWireWriter<Bytes>;
template class BasicWireWriter<SecretBytes>;

Decoded<std::uint64_t> WireReader::varint() {
  TVQ_TRY(first, u8());
  // Top bits 0 to 3 mean 0, 1, 3 or 7 further bytes. For 41 2C one byte follows, and 1 << 8 | 0x2C
  // gives 300.
  TVQ_TRY(tail, raw((1U << (first >> 6)) - 1));
  std::uint64_t value = first & 0x3F;
  for (const std::uint8_t byte : tail) value = value << 8 | byte;
  return value;
}

Decoded<ByteView> WireReader::bytes(std::uint64_t max_length) {
  TVQ_TRY(length, varint());
  if (length > max_length) return std::unexpected(DecodeError::TooLong);
  return raw(length);
}

Decoded<Bytes> WireReader::owned_bytes(std::uint64_t max_length) {
  TVQ_TRY(data, bytes(max_length));
  return to_bytes(data);
}

Decoded<std::string> WireReader::text(std::uint64_t max_length) {
  TVQ_TRY(data, bytes(max_length));
  if (!text::is_utf8(data)) return std::unexpected(DecodeError::Malformed);
  return std::string{text_of(data)};
}

Decoded<SocketAddress> WireReader::socket_address() {
  TVQ_TRY(family, u8());
  if (family != 4 && family != 6) return std::unexpected(DecodeError::Malformed);
  TVQ_TRY(ip, raw(family == 4 ? 4 : 16));
  TVQ_TRY(port, u16());
  // The family test leaves 4 or 16 bytes, the two lengths of an IP address, and the dereference
  // relies on that.
  return SocketAddress{*IpAddress::from(ip), port};
}

Decoded<void> WireReader::expect(ByteInput wanted) {
  TVQ_TRY(found, raw(wanted.size()));
  if (!same_bytes(found, wanted)) return std::unexpected(DecodeError::Malformed);
  return {};
}

Decoded<std::vector<std::uint32_t>> wire::read_ref_record(WireReader& in) {
  constexpr std::size_t max_refs = 64;
  return in.list(max_refs, &WireReader::u32);
}

}  // namespace tvq
