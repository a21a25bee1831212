// The wire primitives and the text forms: whatever is accepted must read the same once written out again.
#include "tvq/foundation/code.hpp"
#include "tvq/foundation/json.hpp"
#include "tvq/foundation/text.hpp"
#include "tvq/foundation/wire.hpp"

using namespace tvq;

// Hands the same input to independent checks, and a mismatch ends the run through fatal. The
// binary reads share one reader, so the text, list and record reads start where the varint
// stopped, and their results are dropped. The text forms each parse the whole input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input{data, size};
  const std::string_view typed = text_of(input);

  WireReader in{input};
  if (const auto value = in.varint(); value && WireReader{WireWriter{}.varint(*value).view()}.varint() != value) {
    fatal("varint");
  }
  (void)in.text(64);
  (void)in.list(8, &WireReader::socket_address);
  (void)wire::read_ref_record(in);

  if (const auto bytes = hex::decode(typed); bytes && hex::decode(hex_encode(*bytes)) != bytes) fatal("hex");
  if (const auto read = code::parse_code(typed); read && code::parse_code(code::format_code(*read)) != read) {
    fatal("code");
  }
  if (const auto read = SocketAddress::parse(typed); read && SocketAddress::parse(read->to_string()) != read) {
    fatal("address");
  }
  if (const auto value = json::parse(input); value && !json::parse(json::dump(*value))) fatal("json");
  // Half of the size may fall inside a multi-byte character, which clip_bytes must not leave cut.
  if (!text::is_utf8(text::clip_bytes(text::trim(text::lossy(input)), size / 2))) fatal("text");
  return 0;
}
