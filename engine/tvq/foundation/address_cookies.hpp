#pragma once

#include "tvq/foundation/address.hpp"
#include "tvq/foundation/fixed_bytes.hpp"
#include "tvq/foundation/random.hpp"
#include "tvq/foundation/time.hpp"

namespace tvq {

using Cookie = FixedBytes<16, struct CookieTag>;

/// Lets a requester prove that it receives at the address it claims, with no state kept per address. A cookie is
/// bound to the address and to a label, and holds until the end of the period after the one it was made in.
class AddressCookies {
 public:
  static constexpr Micros period = 120s;

  explicit AddressCookies(RandomSource& random);

  [[nodiscard]] Cookie make(Instant now, const SocketAddress& address, ByteInput label);
  [[nodiscard]] bool check(Instant now, const SocketAddress& address, ByteInput label, ByteView presented);

 private:
  void rotate(Instant now);

  RandomSource& random_;
  Secret<32> current_;
  Secret<32> previous_;
  std::int64_t current_period_ = 0;
};

}  // namespace tvq
