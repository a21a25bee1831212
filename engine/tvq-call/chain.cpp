/*
 * Parses, prints and verifies chains of signed succession links, and ranks two chains against each
 * other. Verification starts from a view that holds just the invite's host key and replaces that
 * view link by link, so a signature is checked only against keys that the invite or the link
 * before it vouched for. Parsing leaves limits and signatures unchecked, and ranking takes the
 * links at their word, so a chain has to pass verify_chain before its rank means anything. The
 * signed text is rebuilt from the parsed fields, which makes its exact bytes part of the format.
 */
#include "tvq-call/chain.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "tvq-call/text.hpp"
#include "tvq/foundation/base64.hpp"
#include "tvq/foundation/call_identity.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/foundation/result.hpp"

namespace tvq::call {
namespace {

/// The view after `link`, if somebody whom `view` trusts signed it.
std::expected<ChainView, ChainError> follow_link(const ChainView& view, const SuccessionCert& link) {
  const auto signer = view.keys.find(link.signer);
  if (signer == view.keys.end()) return std::unexpected(ChainError::SignerNotAuthorised);
  TVQ_TRY_OR(signature, std::unexpected(ChainError::SigEncoding), base64_decode_any(link.signature));
  if (!ed25519_verify_strict(signer->second, chain_link_text(link), signature)) {
    return std::unexpected(ChainError::BadSignature);
  }

  // The signer becomes the host and stays among the keys, so it may sign the next link too.
  // Everybody else in the old view loses that right unless this link names them again.
  ChainView next{.host = link.signer, .successors = link.successors, .keys = {*signer}};
  // Indexing successor_keys by a successor's position relies on verify_chain having compared the
  // two sizes first.
  for (std::size_t i = 0; i < link.successors.size(); ++i) {
    auto key = base64_decode_any(link.successor_keys[i]);
    if (!key || CallIdentity::id_of(*key) != link.successors[i]) return std::unexpected(ChainError::IdKeyMismatch);
    next.keys[link.successors[i]] = std::move(*key);
  }
  return next;
}

/// The signers in order; a host that re-issued its link counts once.
MemberList signer_history(const Chain& chain) {
  MemberList signers;
  for (const SuccessionCert& link : chain) {
    // Only neighbours are compared, so signers A, A, B, A give A, B, A.
    if (signers.empty() || signers.back() != link.signer) signers.push_back(link.signer);
  }
  return signers;
}

// Merges one signer's links from both chains, highest version first, so that successor_position
// reads the latest order of preference and falls back on older links only for an id that the newer
// ones leave out.
Chain links_newest_first(const Chain& a, const Chain& b, const MemberId& signer) {
  Chain links;
  for (const Chain* chain : {&a, &b}) {
    std::ranges::copy_if(*chain, std::back_inserter(links),
                         [&](const SuccessionCert& link) { return link.signer == signer; });
  }
  std::ranges::stable_sort(links, std::greater{}, &SuccessionCert::version);
  return links;
}

/// The place of `id` in the first of `links` that names it.
std::int64_t successor_position(const Chain& links, const MemberId& id) {
  for (const SuccessionCert& link : links) {
    const auto found = std::ranges::find(link.successors, id);
    if (found != link.successors.end()) return found - link.successors.begin();
  }
  // This is 9, beyond 7, the last position in a link that keeps to the limit, so an id that no
  // link names ranks behind those that are named.
  return succ_max + 1;
}

}  // namespace

std::optional<SuccessionCert> SuccessionCert::from_json(const Json& value) {
  SuccessionCert link;
  TVQ_ASSIGN(link.meeting_id, json::as_text(json::member(value, "m")));
  TVQ_ASSIGN(link.version, json::as_f64(json::member(value, "v")));
  TVQ_ASSIGN(link.successors, json_texts(json::member(value, "s")));
  TVQ_ASSIGN(link.successor_keys, json_texts(json::member(value, "p")));
  TVQ_ASSIGN(link.signer, json::as_text(json::member(value, "signer")));
  TVQ_ASSIGN(link.signature, json::as_text(json::member(value, "sig")));
  return link;
}

std::string SuccessionCert::to_json_text() const {
  std::string text = chain_link_text(*this);
  // The signature goes in just before the closing brace, so all the text ahead of it matches what
  // was signed.
  return text.insert(text.size() - 1, R"(,"sig":)" + json::dump(signature));
}

std::optional<Chain> chain_from_json(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  Chain chain;
  for (const Json& item : value) {
    TVQ_TRY(link, SuccessionCert::from_json(item));
    chain.push_back(std::move(link));
  }
  return chain;
}

std::string chain_link_text(const SuccessionCert& link) {
  // Signer and verifier must produce the same bytes, so a change to the key order, the spacing or
  // the number format would invalidate existing signatures.
  return fmt::format(R"({{"m":{},"v":{},"s":{},"p":{},"signer":{}}})", json::dump(link.meeting_id),
                     json::number_text(link.version), json::dump(link.successors), json::dump(link.successor_keys),
                     json::dump(link.signer));
}

std::string_view to_string(ChainError error) {
  switch (error) {
    case ChainError::Shape:
      return "Shape";
    case ChainError::CertShape:
      return "CertShape";
    case ChainError::Rollback:
      return "Rollback";
    case ChainError::SignerNotAuthorised:
      return "SignerNotAuthorised";
    case ChainError::SigEncoding:
      return "SigEncoding";
    case ChainError::BadSignature:
      return "BadSignature";
    case ChainError::IdKeyMismatch:
      return "IdKeyMismatch";
  }
  std::unreachable();
}

std::expected<ChainView, ChainError> verify_chain(const Chain& chain, std::string_view meeting_id,
                                                  ByteView invite_host_key) {
  if (chain.size() > max_chain_links) return std::unexpected(ChainError::Shape);
  ChainView view{.host = CallIdentity::id_of(invite_host_key)};
  view.keys.emplace(view.host, to_bytes(invite_host_key));

  // Starting below zero lets a first link of version 0 pass.
  double version = -1;
  for (const SuccessionCert& link : chain) {
    if (link.meeting_id != meeting_id || link.successors.size() != link.successor_keys.size() ||
        link.successors.size() > succ_max) {
      return std::unexpected(ChainError::CertShape);
    }
    // The exchange stores this version while yielding the previous one. Equal versions pass: 3, 3,
    // 5 is accepted, while 3, 5, 4 fails at the 4.
    if (link.version < std::exchange(version, link.version)) return std::unexpected(ChainError::Rollback);
    TVQ_ASSIGN(view, follow_link(view, link));
  }
  // An empty chain ends here with the invite's host, its key and no successors.
  return view;
}

std::int64_t compare_chains(const Chain& a, const Chain& b) {
  const MemberList history_a = signer_history(a);
  const MemberList history_b = signer_history(b);
  const auto [heir_a, heir_b] = std::ranges::mismatch(history_a, history_b);
  // A host that was only cut off outranks whoever took over from it.
  if (heir_a == history_a.end()) return heir_b == history_b.end() ? 0 : -1;
  if (heir_b == history_b.end()) return 1;

  if (heir_a != history_a.begin()) {
    // The last signer that both histories share decides between its two heirs. For histories A, B
    // and A, C, if A's links put B at 0 and C at 2, the result is -2 and `a` wins. Histories that
    // differ from the very first signer have no such judge and go straight to the comparison of
    // ids.
    const Chain wills = links_newest_first(a, b, *std::prev(heir_a));
    const std::int64_t difference = successor_position(wills, *heir_a) - successor_position(wills, *heir_b);
    if (difference != 0) return difference;
  }
  // The two ids differ here, so this tie-break cannot give 0.
  return *heir_a < *heir_b ? -1 : 1;
}

bool ed25519_verify_strict(ByteView key, ByteInput message, ByteView signature) {
  const auto public_key = IdentityKey::from(key);
  return public_key && crypto::ed25519_verify(*public_key, message, signature);
}

}  // namespace tvq::call
