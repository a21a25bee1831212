#include "tvq/foundation/address_cookies.hpp"

#include "tvq/foundation/crypto.hpp"

namespace tvq {
namespace {

Cookie cookie_of(const Secret<32>& secret, const SocketAddress& address, ByteView label) {
  return crypto::blake3_keyed<Cookie>(secret, "tvq/v1/cookie", address.ip.bytes(), big_endian(address.port), label);
}

}  // namespace

AddressCookies::AddressCookies(RandomSource& random)
    : random_(random), current_(random.bytes32()), previous_(random.bytes32()) {}

Cookie AddressCookies::make(Instant now, const SocketAddress& address, ByteInput label) {
  rotate(now);
  return cookie_of(current_, address, label);
}

bool AddressCookies::check(Instant now, const SocketAddress& address, ByteInput label, ByteView presented) {
  rotate(now);
  return crypto::ct_eq(presented, cookie_of(current_, address, label)) ||
         crypto::ct_eq(presented, cookie_of(previous_, address, label));
}

void AddressCookies::rotate(Instant now) {
  const std::int64_t now_period = now.time_since_epoch() / period;
  if (now_period == current_period_) return;
  // After a longer gap, or a step back of the clock, no earlier cookie may hold.
  previous_ = now_period == current_period_ + 1 ? current_ : random_.bytes32();
  current_ = random_.bytes32();
  current_period_ = now_period;
}

}  // namespace tvq
