#pragma once

#include <memory>
#include <optional>

#include "tvq/foundation/bytes.hpp"

namespace tvq {
namespace crypto {

/// Overwrites with zeros in a way that the compiler cannot leave out.
void wipe(MutableByteView bytes);
/// The same over all the storage that the buffer holds, what lies past its end included; it is left empty.
void wipe_storage(Bytes& bytes);

/// Takes the same time wherever the two differ. Different lengths are unequal at once.
[[nodiscard]] bool ct_eq(ByteView a, ByteView b);

}  // namespace crypto

/// `N` secret bytes. Every copy wipes itself; there is no text form, and comparison is in constant time.
template <std::size_t N>
class Secret {
 public:
  Secret() = default;
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  ~Secret() { crypto::wipe(bytes_); }

  /// Nothing unless there are exactly `N` bytes.
  [[nodiscard]] static std::optional<Secret> from(ByteView source) {
    if (source.size() != N) return std::nullopt;
    return from_prefix(source);
  }

  /// The first `N` bytes, which must be there.
  [[nodiscard]] static Secret from_prefix(ByteView source) {
    Secret secret;
    std::ranges::copy(source.first<N>(), secret.bytes_.begin());
    return secret;
  }

  template <std::size_t Offset, std::size_t Count>
  [[nodiscard]] Secret<Count> slice() const {
    return Secret<Count>::from_prefix(std::span{bytes_}.template subspan<Offset, Count>());
  }

  static constexpr std::size_t size() { return N; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  auto begin() { return bytes_.begin(); }
  auto begin() const { return bytes_.begin(); }
  auto end() { return bytes_.end(); }
  auto end() const { return bytes_.end(); }
  operator std::span<const std::uint8_t, N>() const { return bytes_; }

  friend bool operator==(const Secret& a, const Secret& b) { return crypto::ct_eq(a.bytes_, b.bytes_); }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}

  T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
  void deallocate(T* block, std::size_t count) {
    crypto::wipe({reinterpret_cast<std::uint8_t*>(block), count * sizeof(T)});
    std::allocator<T>{}.deallocate(block, count);
  }

  friend bool operator==(const WipingAllocator&, const WipingAllocator&) = default;
};

/// Secret bytes of any length, wiped whenever their storage is given up.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace tvq
