#pragma once

#include <blake3.h>

#include "tvq/foundation/ids.hpp"
#include "tvq/foundation/secret.hpp"

namespace tvq::crypto {

/// Any 32 bytes used as a key.
using KeyView = std::span<const std::uint8_t, 32>;

/// BLAKE3, fed piece by piece. Its output has any length; a shorter one is a prefix of a longer one.
class Blake3 {
 public:
  /// Plain hash mode.
  Blake3();
  Blake3(const Blake3&) = default;
  Blake3& operator=(const Blake3&) = default;
  ~Blake3();

  [[nodiscard]] static Blake3 keyed(KeyView key);
  [[nodiscard]] static Blake3 derive_key(std::string_view context);

  Blake3& update(ByteInput data);

  template <class A, class B, class... More>
  Blake3& update(const A& first, const B& second, const More&... more) {
    return update(first).update(second, more...);
  }

  /// The first bytes of the output, as a `FixedBytes`, a `Secret` or a byte array.
  template <class Out = Hash>
  [[nodiscard]] Out finish() const {
    Out digest{};
    read(digest);
    return digest;
  }

  /// The output from byte `position` on.
  void read(MutableByteView out, std::uint64_t position = 0) const;

  /// XORs the output from byte `position` on into `data`.
  void xor_into(MutableByteView data, std::uint64_t position = 0) const;

 private:
  blake3_hasher state_;
};

// One-call forms over the parts joined. Integers go in as `big_endian(value)`.

template <class Out = Hash, class... Parts>
[[nodiscard]] Out blake3(const Parts&... parts) {
  return Blake3{}.update(parts...).template finish<Out>();
}

template <class Out = Hash, class... Parts>
[[nodiscard]] Out blake3_keyed(KeyView key, const Parts&... parts) {
  return Blake3::keyed(key).update(parts...).template finish<Out>();
}

template <class Out = Secret<32>, class... Parts>
[[nodiscard]] Out blake3_derive_key(std::string_view context, const Parts&... parts) {
  return Blake3::derive_key(context).update(parts...).template finish<Out>();
}

[[nodiscard]] Hash sha256(ByteInput data);

/// Only where another protocol demands it.
using Sha1Digest = FixedBytes<20, struct Sha1DigestTag>;
[[nodiscard]] Sha1Digest sha1(ByteInput data);

}  // namespace tvq::crypto
