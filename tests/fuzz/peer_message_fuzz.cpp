// Peer messages, with the manifests in them, and device lists: whatever is accepted must survive being written out.
#include "tvq/foundation/device_list.hpp"
#include "tvq/foundation/peer_message.hpp"

using namespace tvq;

namespace {

void check_device_list(ByteView bytes) {
  if (const auto list = DeviceList::decode(bytes); list && !same_bytes(list->encode(), bytes)) fatal("device list");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input{data, size};
  if (const auto message = PeerMessage::decode(input); message && PeerMessage::decode(message->encode()) != message) {
    fatal("peer message");
  }

  // A list is mostly keys and signatures, so the input also stands in for just the part between them.
  check_device_list(input);
  check_device_list(concat("tvq/v2/device-list", Bytes(32 + 1952), input, Bytes(64 + 3309)));
  return 0;
}
