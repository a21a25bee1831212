/*
 * Ties a segment's sealed bytes to its host, its meeting and its place in the stream. Signing and
 * verifying build the same byte string, which must stay identical on both sides.
 */
#include "tvq-call/swarm/segment.hpp"

#include <utility>

namespace tvq::call {

Bytes segment_signed_bytes(std::string_view meeting_id, SegmentId id, const Hash& hash) {
  return concat("tavrin-seg|", meeting_id, "|", big_endian(id.seq), big_endian(id.layer), hash);
}

Segment sign_segment(const CallIdentity& host, std::string_view meeting_id, SegmentId id, Bytes sealed) {
  const Hash hash = crypto::sha256(sealed);
  return {{id, hash, host.sign(segment_signed_bytes(meeting_id, id, hash))}, std::move(sealed)};
}

bool verify_segment(const IdentityKey& host_key, std::string_view meeting_id, const Segment& segment) {
  const SegmentHeader& header = segment.header;
  // The signature covers the sealed bytes only through their hash, so neither test is enough
  // alone.
  return crypto::sha256(segment.sealed) == header.hash &&
         crypto::ed25519_verify(host_key, segment_signed_bytes(meeting_id, header.id, header.hash), header.signature);
}

}  // namespace tvq::call
