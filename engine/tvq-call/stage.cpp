/*
 * Reads and checks the signed card that tells viewers who may publish. A card travels as text plus
 * signature; checking parses the text, finds the key its host should have signed with, directly
 * from the invite or through the chain, and verifies the signature over the text as received.
 * Parsing alone proves nothing about the signer, so callers that need that must go through the
 * verifying function.
 */
#include "tvq-call/stage.hpp"

#include "tvq-call/text.hpp"
#include "tvq/foundation/base64.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/foundation/result.hpp"

namespace tvq::call {
namespace {

// Put before the signed text, so that a signature made over other data does not pass for one over
// a card.
constexpr std::string_view stage_label = "tavrin-stage|";
/// An Ed25519 public key.
constexpr std::size_t signing_key_bytes = 32;

std::optional<StagePublisher> read_publisher(const Json& entry) {
  const auto items = json::elements(entry);
  // Id, sender index and signing key are required; further items are ignored.
  if (items.size() < 3) return std::nullopt;
  StagePublisher publisher;
  TVQ_ASSIGN(publisher.id, json::as_text(items[0]));
  TVQ_ASSIGN(publisher.sender_index, json_uint(items[1]));
  TVQ_ASSIGN(publisher.signing_key, json::as_text(items[2]));
  // Decoded just to check the length. The publisher keeps the text as it came.
  const auto key = base64_decode_any(publisher.signing_key);
  if (!key || key->size() != signing_key_bytes) return std::nullopt;
  return publisher;
}

// The content is still unverified here. The host it names merely selects a key from the verified
// chain, and the signature check that follows must succeed with that key. A host the chain does
// not know yields nothing.
std::optional<Bytes> signer_key(const StageContent& content, ByteView invite_host_key, const Chain& chain) {
  if (chain.empty()) return to_bytes(invite_host_key);
  TVQ_TRY(view, verify_chain(chain, content.meeting_id, invite_host_key));
  const auto key = view.keys.find(content.host);
  if (key == view.keys.end()) return std::nullopt;
  return key->second;
}

}  // namespace

Json StageContent::to_json() const {
  Json entries = Json::array();
  for (const StagePublisher& publisher : publishers) {
    entries.push_back(Json::array({publisher.id, publisher.sender_index, publisher.signing_key}));
  }
  return {{"m", meeting_id}, {"v", version}, {"h", host}, {"p", std::move(entries)}, {"r", invited}};
}

// Checks that both fields are text. Whether the signature decodes shows at verification.
std::optional<StageCard> StageCard::from_json(const Json& value) {
  StageCard card;
  TVQ_ASSIGN(card.content, json::as_text(json::member(value, "c")));
  TVQ_ASSIGN(card.signature, json::as_text(json::member(value, "s")));
  return card;
}

Json StageCard::to_json() const { return {{"c", content}, {"s", signature}}; }

std::optional<StageContent> StageCard::parse_content(std::string_view text) {
  TVQ_TRY(object, json::parse(text));
  StageContent stage;
  const Json& entries = json::member(object, "p");
  // The limit is tested before any entry is read, so an oversized list costs no key decoding.
  // Exactly 32 publishers still pass.
  if (!entries.is_array() || entries.size() > stage_max_publishers) return std::nullopt;
  for (const Json& entry : entries) {
    TVQ_TRY(publisher, read_publisher(entry));
    stage.publishers.push_back(std::move(publisher));
  }
  // A card without "r" has nobody invited, but a malformed "r" fails the card.
  if (object.contains("r")) TVQ_ASSIGN(stage.invited, json_texts(object["r"]));
  if (stage.invited.size() > stage_max_invited) return std::nullopt;
  TVQ_ASSIGN(stage.meeting_id, json::as_text(json::member(object, "m")));
  TVQ_ASSIGN(stage.version, json_uint(json::member(object, "v")));
  TVQ_ASSIGN(stage.host, json::as_text(json::member(object, "h")));
  return stage;
}

std::optional<StageContent> verify_stage_record(const StageCard& card, std::string_view meeting_id,
                                                ByteView invite_host_key, const Chain& chain) {
  TVQ_TRY(content, StageCard::parse_content(card.content));
  // A genuine card of another meeting stops here, before the chain and the signature are worked
  // through.
  if (content.meeting_id != meeting_id) return std::nullopt;
  TVQ_TRY(key, signer_key(content, invite_host_key, chain));
  TVQ_TRY(signature, base64_decode_any(card.signature));
  // Uses the received text, not a fresh dump of `content`: different spacing or field order would
  // change the bytes and break the signature.
  if (!ed25519_verify_strict(key, concat(stage_label, card.content), signature)) return std::nullopt;
  return content;
}

}  // namespace tvq::call
