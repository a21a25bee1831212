// What the shell reads from received files and from the page.
#include "shell/core/command.hpp"
#include "shell/core/content.hpp"
#include "tvq-ffi/inspect/qr.hpp"
#include "tvq-ffi/inspect/risk.hpp"
#include "tvq/foundation/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tvq::ByteView input{data, size};
  (void)shell::media_type(input);
  (void)shell::count_pdf_pages(input);
  (void)shell::udpbridge::split_batch(input);
  if (!tvq::text::is_utf8(shell::percent_decode(tvq::text_of(input)))) tvq::fatal("percent_decode");

  tvq::ffi::RiskScanner scanner;
  scanner.feed(input.first(size / 2));
  scanner.feed(input.subspan(size / 2));
  (void)tvq::ffi::decode_qr_image(input);
  return 0;
}
