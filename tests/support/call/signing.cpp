/*
 * Makes call identities and records signed by them, the same in every run because an identity's
 * seed is one byte repeated 32 times. Signatures are stored as base64 beside what they cover, so a
 * changed record has to be signed again.
 */
#include "support/call/signing.hpp"

#include "tvq/foundation/base64.hpp"
#include "tvq/foundation/json.hpp"

namespace tvq::test {

CallIdentity call_identity(std::uint8_t number) { return CallIdentity::from_seed(Bytes(32, number)); }

call::SuccessionCert signed_link(const CallIdentity& signer, double version,
                                 const std::vector<CallIdentity>& successors) {
  call::SuccessionCert link{.meeting_id = meeting, .version = version, .signer = signer.id()};
  // Entry i of both lists belongs to the same successor. Both must be complete before sign, which
  // takes its text from the link.
  for (const CallIdentity& successor : successors) {
    link.successors.push_back(successor.id());
    link.successor_keys.push_back(base64_encode(successor.public_key()));
  }
  sign(link, signer);
  return link;
}

void sign(call::SuccessionCert& link, const CallIdentity& signer) {
  link.signature = base64_encode(signer.sign(call::chain_link_text(link)));
}

call::StageContent stage_of(const CallIdentity& host, std::uint64_t version) {
  return {.meeting_id = meeting,
          .version = version,
          .host = host.id(),
          .publishers = {{host.id(), 0, base64_encode(host.public_key())}}};
}

call::StageCard signed_card(const CallIdentity& signer, const call::StageContent& content) {
  // Dumped once, so that the card carries exactly the text that was signed; the prefix is signed
  // but not stored.
  const std::string text = json::dump(content.to_json());
  return {text, base64_encode(signer.sign("tavrin-stage|" + text))};
}

}  // namespace tvq::test
