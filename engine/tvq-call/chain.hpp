#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tvq-call/member_id.hpp"
#include "tvq/foundation/bytes.hpp"
#include "tvq/foundation/json_fwd.hpp"

namespace tvq::call {

inline constexpr std::size_t succ_max = 8;
inline constexpr std::size_t max_chain_links = 64;

/// A host's signed word on who may take over if it disappears.
struct SuccessionCert {
  std::string meeting_id;
  /// The version of the signer's roster when it signed.
  double version = 0;
  /// In order of preference.
  MemberList successors;
  /// Their public keys in base64, in the same order.
  std::vector<std::string> successor_keys;
  MemberId signer;
  /// Base64, over `chain_link_text`.
  std::string signature;

  /// Checks types only; the limits are `verify_chain`'s.
  [[nodiscard]] static std::optional<SuccessionCert> from_json(const Json& value);
  [[nodiscard]] std::string to_json_text() const;

  bool operator==(const SuccessionCert&) const = default;
};

/// How authority passed from the host that an invite names to today's, oldest link first.
using Chain = std::vector<SuccessionCert>;

/// Nothing unless the value is an array of readable links.
[[nodiscard]] std::optional<Chain> chain_from_json(const Json& value);

/// The text that a link's signature covers.
[[nodiscard]] std::string chain_link_text(const SuccessionCert& link);

/// Who holds the meeting at the end of a chain.
struct ChainView {
  MemberId host;
  MemberList successors;
  /// The public keys of the host and its successors.
  MemberMap<Bytes> keys;
};

enum class ChainError : std::uint8_t {
  Shape,                ///< Too many links.
  CertShape,            ///< A link of another meeting, or with too many successors, or not one key for each.
  Rollback,             ///< A link older than the one before it.
  SignerNotAuthorised,  ///< Neither the previous signer nor one of the successors it last named.
  SigEncoding,
  BadSignature,
  IdKeyMismatch,  ///< A successor's key does not give its id.
};

/// The enumerator's name, which is what the page is told.
[[nodiscard]] std::string_view to_string(ChainError error);

[[nodiscard]] std::expected<ChainView, ChainError> verify_chain(const Chain& chain, std::string_view meeting_id,
                                                                ByteView invite_host_key);

/// Settles which host keeps the meeting when two partitions meet; both reach the same verdict. Negative if `a`
/// holds it, positive if `b` does, 0 for the same history of signers. Verifies nothing.
[[nodiscard]] std::int64_t compare_chains(const Chain& a, const Chain& b);

/// Strict Ed25519 verification under a key that may have any length.
[[nodiscard]] bool ed25519_verify_strict(ByteView key, ByteInput message, ByteView signature);

}  // namespace tvq::call
