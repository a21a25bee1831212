// Looking into a local file, on the requesting thread.
#include "tvq-ffi/inspect/qr.hpp"
#include "tvq-ffi/inspect/risk.hpp"
#include "tvq-ffi/methods/method.hpp"
#include "tvq-ffi/methods/topics.hpp"

namespace tvq::ffi {
namespace {

using platform::File;

constexpr std::uint64_t head_size = 65'536;
constexpr std::uint64_t tail_size = 4096;
constexpr std::uint64_t max_image_file_size = 256 << 20;

// Reads both ends of the file and scans it for markers. A failed open or read ends it with the I/O
// error.
IoResult<Json> describe_file(std::string_view path) {
  TVQ_TRY(file, File::open(path, File::Mode::Read));
  Bytes head(std::min(file.size(), head_size));
  Bytes tail(std::min(file.size(), tail_size));
  TVQ_CHECK(file.read_at(0, head));
  // The tail is never longer than the file, so the offset cannot wrap. At 100,000 bytes it starts
  // at 95,904; at 3,000 bytes head and tail both hold the whole file.
  TVQ_CHECK(file.read_at(file.size() - tail.size(), tail));
  // A failed scan does not fail the call: the page still gets head and tail, with UNREADABLE as
  // the marker.
  return Json{{"head", hex_encode(head)},
              {"tail", hex_encode(tail)},
              {"size", file.size()},
              {"markers", scan_risky_attachment(file).value_or(std::vector<std::string>{"UNREADABLE"})}};
}

Reply file_head(EngineHandle&, const Json& params) {
  TVQ_TRY(path, param_str(params, "path"));
  auto description = describe_file(path);
  if (!description) return io_error(description.error().message());
  return std::move(*description);
}

// A file that cannot be opened or read, one above 256 MiB and a picture without a readable code
// all give nullopt, so qr_decode answers each with a null text.
std::optional<std::string> read_qr_file(std::string_view path) {
  TVQ_TRY(file, File::open(path, File::Mode::Read));
  if (file.size() > max_image_file_size) return std::nullopt;
  Bytes contents(file.size());
  TVQ_CHECK(file.read_at(0, contents));
  return decode_qr_image(contents);
}

Reply qr_decode(EngineHandle&, const Json& params) {
  TVQ_TRY(path, param_str(params, "path"));
  const auto text = read_qr_file(path);
  return Json{{"text", text ? Json(*text) : Json()}};
}

constexpr Method methods[] = {{"file.head", file_head}, {"qr.decode", qr_decode}};

}  // namespace

MethodTable inspect_methods() { return methods; }

}  // namespace tvq::ffi
