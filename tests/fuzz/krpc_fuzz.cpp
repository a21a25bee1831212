// Mainline messages and items: whatever is read must be written back to the same meaning, and nothing may crash.
#include "support/fixtures.hpp"
#include "tvq/discovery/krpc.hpp"
#include "tvq/foundation/result.hpp"

using namespace tvq;
using namespace tvq::mainline;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = KrpcMessage::decode(ByteView{data, size});
  if (!message) return 0;
  if (KrpcMessage::decode(bencode_encode(message->message)).value().message != message->message) fatal("message");

  (void)message->transaction_id();
  (void)message->method();
  (void)message->sender_id();
  (void)message->error();
  if (const auto seen = message->reported_address()) {
    if (read_compact_address(compact_address(*seen)) != seen) fatal("address");
  }
  for (const CompactNode& node : message->nodes()) {
    if (node.address.ip.is_v4() && read_compact_nodes(compact_nodes(std::array{node}), false) != std::vector{node}) {
      fatal("node");
    }
  }
  if (const BencodeValue* body = message->body()) {
    for (auto item :
         {MainlineItem::from_put_query(*body), MainlineItem::from_get_answer(*body, IdentityKey{}, bytes_of("salt"))}) {
      if (!item) continue;
      (void)item->verify();
      BencodeDict written;
      item->write_into(written, true);
      if (MainlineItem::from_put_query(BencodeValue{written}) != item) fatal("item");
    }
  }
  return 0;
}
