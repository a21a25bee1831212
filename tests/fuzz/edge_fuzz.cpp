// An edge node among hostile peers. Each line of the input is a digit, which names the sender, and the text of a
// frame. Peer 0 starts as the parent; a line that is no frame is sealed as a key bundle from it. An empty line is
// a tick, before which media opened under the first epoch.
#include "support/call/signing.hpp"
#include "support/fixtures.hpp"
#include "tvq-call/edge/node.hpp"
#include "tvq/foundation/base64.hpp"
#include "tvq/foundation/result.hpp"
#include "tvq/foundation/text.hpp"

using namespace tvq;
using namespace tvq::call;

namespace {

constexpr std::size_t no_limit = SIZE_MAX;

/// Plays the parent that `node` has just dialled.
EdgeLinkKey welcome(EdgeNode& node, const CallIdentity& host, RandomSource& random) {
  const auto dial = std::get<edge_output::Send>(node.take_outgoing().front());
  const auto hello = std::get<edge_message::Hello>(decode_edge_message(dial.frame, no_limit).value());
  const EdgeKeyPair parent{random};
  const EdgeLinkKey link_key = parent.link_to_child(hello.public_key, test::meeting).value();
  node.on_message(test::start_time, dial.peer,
                  encode_edge_message(
                      edge_message::Welcome{.public_key = parent.public_text(),
                                            .up = {"1", "2"},
                                            .card = test::signed_card(host, test::stage_of(host, 1)),
                                            .keys = seal_key_sets(link_key, {{1, {{0, test::base_key(1)}}}}, random)}));
  return link_key;
}

Bytes keys_frame(const EdgeLinkKey& link_key, std::string_view text) {
  const crypto::ExtendedNonce nonce;
  return encode_edge_message(
      edge_message::Keys{base64_encode(concat(nonce, crypto::xchacha_seal(link_key, nonce, "keys", text)))});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const CallIdentity host = test::call_identity(1);
  test::SeededRandom random;
  Instant now = test::start_time;
  EdgeNode node{
      {.id = "me", .meeting_id = test::meeting, .invite_host_sig_pub = host.public_key(), .upload_kbps = 4000},
      now,
      random};
  node.join(now, {"0"});
  const EdgeLinkKey link_key = welcome(node, host, random);

  for (const std::string_view line : text::split(text_of({data, size}), '\n')) {
    if (line.empty()) {
      // Bundles meet an epoch in use.
      node.on_epoch_used(1, now);
      node.tick(now += EdgeNode::tick_interval);
      continue;
    }
    Bytes frame = concat(big_endian(edge_frame_type), line.substr(1));
    if (const auto message = decode_edge_message(frame, no_limit)) {
      if (decode_edge_message(encode_edge_message(*message), no_limit) != message) fatal("round trip");
    } else {
      frame = keys_frame(link_key, line.substr(1));
    }
    node.on_message(now, PeerName{line.substr(0, 1)}, frame);
    (void)node.take_outgoing();
    if (node.stats().epochs > keep_epochs) fatal("epochs");
  }
  return 0;
}
