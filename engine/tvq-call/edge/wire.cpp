/*
 * Turns the control messages of the edge tree into frames and back: one type byte, then a JSON
 * object whose member "t" names the kind. Encoding lets the variant choose a `write` overload;
 * decoding reads "t" and hands the object to the matching reader. Both directions share the short
 * member names, so a name changed in a writer must change in its reader too. A reader yields
 * nothing when a required member is unreadable, while optional ones fall back to a default.
 */
#include "tvq-call/edge/wire.hpp"

#include "tvq-call/text.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/foundation/result.hpp"

namespace tvq::call {
namespace {

using namespace edge_message;

// Bounds the hop that a peer can claim, which also makes the cast to 32 bits in `read_hello`
// lossless: 5000 reads as 1000.
constexpr std::uint64_t max_hop = 1000;

void put_chain(Json& object, const std::optional<Chain>& chain) {
  if (!chain) return;
  // Set before the loop, so that an empty chain is still written as [] and differs in the JSON
  // from an absent one, which writes no member.
  Json& links = object["chain"] = Json::array();
  for (const SuccessionCert& link : *chain) links.push_back(json::parse(link.to_json_text()).value_or(Json{}));
}

Json write(const Hello& hello) {
  Json object{{"t", "hello"}, {"d", hello.public_key}, {"hop", hello.hop}};
  // Flags that are false are left out; `read_hello` takes a missing one as false.
  if (hello.low) object["low"] = true;
  if (hello.failover) object["fo"] = true;
  return object;
}

Json write(const Welcome& welcome) {
  Json object{{"t", "welcome"},   {"d", welcome.public_key}, {"low", welcome.low},
              {"up", welcome.up}, {"sb", welcome.standbys},  {"keys", welcome.keys}};
  if (welcome.audio) object["a"] = true;
  if (welcome.card) object["card"] = welcome.card->to_json();
  put_chain(object, welcome.chain);
  return object;
}

Json write(const Card& card) {
  Json object{{"t", "card"}, {"card", card.card.to_json()}};
  put_chain(object, card.chain);
  return object;
}

Json write(const Redirect& redirect) { return {{"t", "redirect"}, {"to", redirect.to}}; }
Json write(const Keys& keys) { return {{"t", "keys"}, {"keys", keys.keys}}; }
Json write(const Up& up) { return {{"t", "up"}, {"up", up.up}, {"sb", up.standbys}}; }
Json write(const Beat& beat) { return {{"t", "beat"}, {"spare", beat.spare}, {"lo", beat.lo}}; }
Json write(const Bye&) { return {{"t", "bye"}}; }

PeerNames read_standbys(const Json& object) { return json_texts(json::member(object, "sb")).value_or(PeerNames{}); }

std::optional<Hello> read_hello(const Json& object) {
  const std::uint64_t hop = std::min(json::as_u64(json::member(object, "hop")).value_or(0), max_hop);
  Hello hello{
      .low = json_flag(object, "low"), .hop = static_cast<std::uint32_t>(hop), .failover = json_flag(object, "fo")};
  TVQ_ASSIGN(hello.public_key, json::as_text(json::member(object, "d")));
  return hello;
}

std::optional<Welcome> read_welcome(const Json& object) {
  Welcome welcome{.low = json_flag(object, "low"),
                  .audio = json_flag(object, "a"),
                  .standbys = read_standbys(object),
                  .card = StageCard::from_json(json::member(object, "card")),
                  .chain = chain_from_json(json::member(object, "chain"))};
  // The three members from here on are required; those above fall back to absent, false or an
  // empty list.
  TVQ_ASSIGN(welcome.public_key, json::as_text(json::member(object, "d")));
  TVQ_ASSIGN(welcome.up, json_texts(json::member(object, "up")));
  TVQ_ASSIGN(welcome.keys, json::as_text(json::member(object, "keys")));
  return welcome;
}

std::optional<Redirect> read_redirect(const Json& object) {
  TVQ_TRY(to, json_texts(json::member(object, "to")));
  return Redirect{std::move(to)};
}

std::optional<Keys> read_keys(const Json& object) {
  TVQ_TRY(bundle, json::as_text(json::member(object, "keys")));
  // Copied, because the parsed object dies with `decode_edge_message` while the message lives on.
  return Keys{std::string{bundle}};
}

std::optional<Card> read_card(const Json& object) {
  TVQ_TRY(card, StageCard::from_json(json::member(object, "card")));
  return Card{std::move(card), chain_from_json(json::member(object, "chain"))};
}

std::optional<Up> read_up(const Json& object) {
  TVQ_TRY(up, json_texts(json::member(object, "up")));
  return Up{std::move(up), read_standbys(object)};
}

Beat read_beat(const Json& object) {
  // Clamped before the cast, since converting a double outside the target's range is undefined. A
  // spare of -3 becomes 0, and a fraction is cut off.
  const double spare = std::clamp<double>(json::as_f64(json::member(object, "spare")).value_or(0), 0, max_spare);
  return {.spare = static_cast<std::uint32_t>(spare), .lo = json_flag(object, "lo")};
}

}  // namespace

Bytes encode_edge_message(const EdgeMessage& message) {
  const Json object = std::visit([](const auto& kind) { return write(kind); }, message);
  return concat(big_endian(edge_frame_type), json::dump(object));
}

std::optional<EdgeMessage> decode_edge_message(ByteView frame, std::size_t max_size) {
  // The empty test must precede `front()`. `max_size` counts the type byte too, so a limit of 100
  // leaves 99 bytes for the JSON; longer frames are refused before they cost a parse.
  if (frame.empty() || frame.size() > max_size || frame.front() != edge_frame_type) return std::nullopt;
  TVQ_TRY(object, json::parse(frame.subspan(1)));
  TVQ_TRY(kind, json::as_text(json::member(object, "t")));
  if (kind == "hello") return read_hello(object);
  if (kind == "welcome") return read_welcome(object);
  if (kind == "redirect") return read_redirect(object);
  if (kind == "keys") return read_keys(object);
  if (kind == "card") return read_card(object);
  if (kind == "up") return read_up(object);
  if (kind == "beat") return read_beat(object);
  if (kind == "bye") return Bye{};
  return std::nullopt;
}

}  // namespace tvq::call
