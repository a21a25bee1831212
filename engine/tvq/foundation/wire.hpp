#pragma once

#include <functional>

#include "tvq/foundation/address.hpp"
#include "tvq/foundation/bytes.hpp"
#include "tvq/foundation/result.hpp"
#include "tvq/foundation/secret.hpp"

// The pieces of every binary format: raw bytes, big-endian integers, varints as in RFC 9000 section 16, byte strings
// behind a varint length, and socket addresses (4 or 6, the address, the port).
namespace tvq {

enum class DecodeError : std::uint8_t {
  Truncated = 0,  ///< The input ends inside an item.
  Malformed = 1,  ///< A version, tag or count outside its set, or text that is not UTF-8.
  TooLong = 3,    ///< A length above the caller's limit.
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

namespace wire {

constexpr std::uint64_t max_varint = (std::uint64_t{1} << 62) - 1;

[[nodiscard]] constexpr std::size_t varint_size(std::uint64_t value) {
  return value < 64 ? 1 : value < 16'384 ? 2 : value < (1U << 30) ? 4 : 8;
}

}  // namespace wire

/// Appends to a buffer of its own. Calls chain: `WireWriter{}.u8(1).raw(id).bytes(body).take()`.
template <class Buffer>
class BasicWireWriter {
 public:
  BasicWireWriter() = default;
  explicit BasicWireWriter(std::size_t expected_size) { buffer_.reserve(expected_size); }

  BasicWireWriter& u8(std::uint8_t value) {
    buffer_.push_back(value);
    return *this;
  }
  BasicWireWriter& u16(std::uint16_t value) { return raw(big_endian(value)); }
  BasicWireWriter& u32(std::uint32_t value) { return raw(big_endian(value)); }
  BasicWireWriter& u64(std::uint64_t value) { return raw(big_endian(value)); }

  /// The shortest encoding. The value must not exceed `wire::max_varint`.
  BasicWireWriter& varint(std::uint64_t value);

  /// The bytes alone.
  BasicWireWriter& raw(ByteInput data);

  /// A varint length, then the bytes.
  BasicWireWriter& bytes(ByteInput data) { return varint(data.size()).raw(data); }

  BasicWireWriter& socket_address(const SocketAddress& address) {
    return u8(address.ip.is_v4() ? 4 : 6).raw(address.ip.bytes()).u16(address.port);
  }

  [[nodiscard]] std::size_t size() const { return buffer_.size(); }
  [[nodiscard]] ByteView view() const { return buffer_; }
  [[nodiscard]] Buffer take() { return std::exchange(buffer_, {}); }

 private:
  Buffer buffer_;
};

using WireWriter = BasicWireWriter<Bytes>;
/// For saved state that holds keys.
using SecretWriter = BasicWireWriter<SecretBytes>;

extern template class BasicWireWriter<Bytes>;
extern template class BasicWireWriter<SecretBytes>;

/// A cursor over borrowed bytes. After an error its position is of no further use.
class WireReader {
 public:
  explicit WireReader(ByteView input) : input_(input) {}

  [[nodiscard]] Decoded<std::uint8_t> u8() { return integer<std::uint8_t>(); }
  [[nodiscard]] Decoded<std::uint16_t> u16() { return integer<std::uint16_t>(); }
  [[nodiscard]] Decoded<std::uint32_t> u32() { return integer<std::uint32_t>(); }
  [[nodiscard]] Decoded<std::uint64_t> u64() { return integer<std::uint64_t>(); }

  /// Accepts encodings that are longer than necessary.
  [[nodiscard]] Decoded<std::uint64_t> varint();

  /// The next `count` bytes.
  [[nodiscard]] Decoded<ByteView> raw(std::uint64_t count) {
    if (count > remaining()) return std::unexpected(DecodeError::Truncated);
    position_ += count;
    return input_.subspan(position_ - count, count);
  }

  /// A `FixedBytes` or a `Secret`.
  template <class T>
  [[nodiscard]] Decoded<T> fixed() {
    TVQ_TRY(data, raw(T::size()));
    return T::from_prefix(data);
  }

  /// A varint length, then that many bytes. The limit is checked before the bytes are looked for.
  [[nodiscard]] Decoded<ByteView> bytes(std::uint64_t max_length);

  /// As `bytes`, copied.
  [[nodiscard]] Decoded<Bytes> owned_bytes(std::uint64_t max_length);

  /// As `bytes`, and they must be UTF-8.
  [[nodiscard]] Decoded<std::string> text(std::uint64_t max_length);

  [[nodiscard]] Decoded<SocketAddress> socket_address();

  /// `Malformed` unless the next bytes are these: a version or a magic word.
  [[nodiscard]] Decoded<void> expect(ByteInput wanted);
  [[nodiscard]] Decoded<void> expect_u8(std::uint8_t wanted) { return expect(big_endian(wanted)); }

  /// `count` elements, each read by `read(*this)`. Memory grows only with what is really there.
  template <class Read, class T = std::invoke_result_t<Read&, WireReader&>::value_type>
  [[nodiscard]] Decoded<std::vector<T>> repeat(std::uint64_t count, Read read) {
    std::vector<T> elements;
    for (; count > 0; --count) {
      TVQ_TRY(element, std::invoke(read, *this));
      elements.push_back(std::move(element));
    }
    return elements;
  }

  /// A one-byte count, `Malformed` above `max_count`, then that many elements.
  template <class Read>
  [[nodiscard]] auto list(std::size_t max_count, Read read) -> decltype(repeat(0, read)) {
    TVQ_TRY(count, u8());
    if (count > max_count) return std::unexpected(DecodeError::Malformed);
    return repeat(count, read);
  }

  /// Takes all that is left.
  [[nodiscard]] ByteView rest() { return input_.subspan(std::exchange(position_, input_.size())); }

  /// All that has been read, as a signature covers it.
  [[nodiscard]] ByteView consumed() const { return input_.first(position_); }

  [[nodiscard]] std::size_t position() const { return position_; }
  [[nodiscard]] std::size_t remaining() const { return input_.size() - position_; }
  [[nodiscard]] bool at_end() const { return remaining() == 0; }

 private:
  template <class T>
  Decoded<T> integer() {
    TVQ_TRY(data, raw(sizeof(T)));
    return load_big_endian<T>(data);
  }

  ByteView input_;
  std::size_t position_ = 0;
};

namespace wire {

/// A one-byte count of at most 64, then that many u32 values.
[[nodiscard]] Decoded<std::vector<std::uint32_t>> read_ref_record(WireReader& in);

}  // namespace wire
}  // namespace tvq
