// The frames of a one-to-one call from a hostile peer. The input is a series of frames, each behind a varint length;
// a frame whose first byte is 0xff is instead a datagram of our own, split and put back together on its own.
#include "support/fixtures.hpp"
#include "tvq-call/media/relay_frames.hpp"
#include "tvq/foundation/wire.hpp"

using namespace tvq;
using namespace tvq::call;

namespace {

/// Four chunks of the largest connection datagram.
constexpr std::size_t max_reassembled = 4 * 1175;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DatagramAssembler assembler;
  WireReader in{{data, size}};
  std::uint16_t seq = 0;
  while (true) {
    TVQ_TRY_OR(frame, 0, in.bytes(size));
    if (!frame.empty() && frame[0] == 0xff) {
      const ByteView datagram = ByteView{frame}.subspan(1);
      DatagramAssembler own;
      std::optional<Bytes> back;
      for (const Bytes& piece : split_datagram(seq++, datagram)) back = own.reassemble(piece);
      if (!datagram.empty() && datagram.size() <= max_relayed_datagram && back != to_bytes(datagram)) {
        fatal("a datagram did not come back whole");
      }
      continue;
    }
    if (const auto datagram = assembler.reassemble(frame); datagram && datagram->size() > max_reassembled) {
      fatal("a datagram larger than its chunks");
    }
  }
}
