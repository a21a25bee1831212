// Everything that the local mesh reads from its neighbours: frames, and the bundles, beacons, drop records and
// push-to-talk packets inside them, and the frames that a page sends for push-to-talk. Genuine messages, XORed with the
// input, get past the checksums and the AEAD.
#include "support/fixtures.hpp"
#include "tvq-mesh/beacon.hpp"
#include "tvq-mesh/drop.hpp"
#include "tvq-mesh/node.hpp"
#include "tvq-mesh/ptt.hpp"
#include "tvq/foundation/result.hpp"

using namespace tvq;
using namespace tvq::mesh;

namespace {

// The first byte of the input picks one reader, and the rest is what that reader gets. The genuine
// messages are built once, on first use, and serve later inputs too, while the mesh node, the drop
// store and the push-to-talk receiver are made anew for each input. Sealing and reading share this
// one instant, so a genuine message is read at the very time it was made.
const Instant now = test::start_time;

struct Genuine {
  test::SeededRandom random;
  crypto::SigningKey alice = crypto::SigningKey::from_seed(test::filled<Secret<32>>(1));
  crypto::SigningKey bob = crypto::SigningKey::from_seed(test::filled<Secret<32>>(2));
  MeshKeyEntry to_bob{bob.public_key(), KeyClass::Pairwise, test::filled<Secret<32>>(3)};
  // The same secret as in to_bob, seen from the other side: each entry names the other party. What
  // is sealed with to_bob is therefore opened with from_alice.
  MeshKeyEntry from_alice{alice.public_key(), KeyClass::Pairwise, test::filled<Secret<32>>(3)};
  MeshKeyEntry group{test::filled<ConvId>(4), KeyClass::Shared, test::filled<Secret<32>>(5)};
  // The initialisers from here on use the generator, the identities and the entries, so those must
  // stay declared above.
  Bytes pairwise_bundle = seal(to_bob);
  Bytes shared_bundle = seal(group);
  Bytes beacon = MeshBeacon::build({47900, 1234}, std::vector{to_bob.key, group.key}, 0, random).encode();
  PttChannel ptt_sender{group.key, "ch"};
  Bytes ptt_packet = ptt_sender.seal({.sender = alice.public_key(), .seq = 1, .time_ms = unix_millis(now)}, random);
  OutgoingDrop drop = OutgoingDrop::create({.file_name = "a.txt", .size = 40'000}, now, random).value();
  Bytes offer = drop.offer().encode();

  Bytes seal(const MeshKeyEntry& entry) {
    return MeshBundle::seal(entry, alice, bytes_of("hello"), now, {.lifetime_s = 600, .hop_limit = 12, .copies = 8},
                            random)
        ->encode();
  }
};

Genuine& genuine() {
  static Genuine messages;
  return messages;
}

void frames(ByteView input) {
  test::SeededRandom random;
  MeshNode node{{}, random};
  node.set_keys({genuine().from_alice, genuine().group}, now);
  node.add_link(LinkId{1}, now);
  Bytes buffer;
  // Reads of the input's own choosing cut the stream anywhere.
  while (!input.empty()) {
    // The byte that sets the length of a read stays part of the stream. A 0 gives a read of 1 byte
    // and a 2 gives 129, both capped at what is left; a read is never empty, so the loop ends.
    const std::size_t take = std::min<std::size_t>(input.size(), 1 + std::size_t{input[0]} * 64);
    const auto batch = split_frames(buffer, input.subspan(0, take));
    input = input.subspan(take);
    if (!batch) return;
    for (const MeshFrame& frame : *batch) {
      // The encoder puts four bytes in front of what decode takes, so they are skipped here.
      const auto again = MeshFrame::decode(ByteView{encode_mesh_frame(frame)}.subspan(4));
      if (!again || *again != frame) fatal("frame");
      node.handle_frame(LinkId{1}, frame, now);
    }
    while (node.poll_frame()) {
    }
    while (node.poll_event()) {
    }
    node.tick(now + 1s);
  }
  // Whole frames have been taken out by now, so what remains can be no more than one unfinished
  // frame with its four leading bytes.
  if (buffer.size() > 4 + max_frame_length) fatal("buffer");
}

void bundle(ByteView input, const Bytes& sealed, const MeshKeyEntry& entry) {
  const Bytes changed = test::xored(sealed, input);
  const auto parsed = MeshBundle::parse(changed);
  if (!parsed) return;
  // The id must not depend on how the bundle was first written, so it is compared across a
  // rewrite.
  if (MeshBundle::parse(parsed->encode())->content_id() != parsed->content_id()) fatal("content id");
  if (const auto opened = parsed->open(entry); opened && opened->data.size() > MeshBundle::max_data_size) {
    fatal("data");
  }
}

void beacon(ByteView input) {
  const auto parsed = MeshBeacon::parse(test::xored(genuine().beacon, input));
  if (!parsed) return;
  if (parsed->entries.size() > MeshBeacon::max_entries) fatal("entries");
  std::ignore = parsed->match_key(genuine().to_bob.key);
  std::ignore = parsed->match_key(genuine().group.key);
}

void drop(ByteView input) {
  test::SeededRandom random;
  NearbyDrops drops;
  const Bytes offer = test::xored(genuine().offer, input);
  std::ignore = DropOffer::decode(input);
  std::ignore = DropAccept::decode(input);
  // Only an offer that calls for a question goes on. That verdict also means these bytes have been
  // read as an offer, which is why the decoded value is used below without a check.
  if (drops.on_offer(offer, {}, now) != OfferVerdict::Ask) return;
  const auto decoded = DropOffer::decode(offer);
  const auto accepted = drops.accept_offer(decoded->id, now, random);
  if (!accepted) return;
  // The sender's side is the shared genuine drop, not one made for this input.
  std::ignore = genuine().drop.on_accept(input);
  std::ignore = drops.receive_chunk(decoded->id, input);
}

void ptt(ByteView input) {
  PttChannel receiver{genuine().group.key, "ch"};
  std::ignore = receiver.open_fresh(test::xored(genuine().ptt_packet, input), now);
  const auto record = receiver.open(input);
  // The frame for the page carries 20 bytes besides the audio; the one from the page, checked
  // below, carries 8, so 108 bytes of input must yield 100 of audio.
  if (record && ptt_in_frame(*record).size() != 20 + record->audio.size()) fatal("in frame");
  // What the page sends to its loopback port.
  if (const auto frame = PttOutFrame::parse(input); frame && frame->audio.size() + 8 != input.size())
    fatal("out frame");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView input{data + 1, size - 1};
  switch (data[0] % 6) {
    case 0:
      frames(input);
      break;
    case 1:
      bundle(input, genuine().pairwise_bundle, genuine().from_alice);
      break;
    case 2:
      bundle(input, genuine().shared_bundle, genuine().group);
      break;
    case 3:
      beacon(input);
      break;
    case 4:
      drop(input);
      break;
    default:
      ptt(input);
      break;
  }
  return 0;
}
