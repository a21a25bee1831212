// Drawing QR codes, and reading them from the camera's frames.
#include "tvq-ffi/inspect/qr.hpp"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <fmt/core.h>

#include "shell/core/command.hpp"
#include "tvq/foundation/text.hpp"

namespace shell {
namespace {

/// One element a module, without the quiet zone.
Outcome<ZXing::BitMatrix> encode(const Call& call) {
  // The writer uses one scale from 0 to 8 for several kinds of code; 4 lands on the QR level M.
  constexpr int level_m = 4;
  TVQ_TRY(text, call.text("text"));
  // Fewer characters than bytes means that the text is not plain ASCII: "abc" counts 3 and 3, but
  // "é" counts 1 and 2. Only in the second case is an encoding named below.
  const std::u32string characters = tvq::text::code_points(text);
  ZXing::MultiFormatWriter writer{ZXing::BarcodeFormat::QRCode};
  writer.setEccLevel(level_m).setMargin(0);
  // Naming an encoding adds a marker that some readers trip over, so it is left out where it can be.
  if (characters.size() != text.size()) writer.setEncoding(ZXing::CharacterSet::UTF8);
  try {
    // A size of 0 by 0 asks for no scaling. On Linux a wchar_t has 32 bits, so every code point
    // fits in one.
    return writer.encode(std::wstring{characters.begin(), characters.end()}, 0, 0);
  } catch (const std::exception&) {
    return refuse(text.empty() ? "no data" : "data too long");
  }
}

// Draws each dark module as a closed square in a single path. The quiet zone is counted in modules
// and added here, because the matrix comes without one.
Answer qr_svg(App&, const Call& call) {
  constexpr int unit = 4;
  constexpr int quiet_zone = 4;
  TVQ_TRY(modules, encode(call));
  std::string squares;
  for (int row = 0; row < modules.height(); ++row) {
    for (int column = 0; column < modules.width(); ++column) {
      if (!modules.get(column, row)) continue;
      // With a unit of 4, the module at column 1, row 0 becomes "M20 16h4v4H20V16": right, down,
      // back to the left edge and up to the start.
      squares += fmt::format("M{0} {1}h{2}v{2}H{0}V{1}", (column + quiet_zone) * unit, (row + quiet_zone) * unit, unit);
    }
  }
  return Json(fmt::format(
      R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="{0}" )"
      R"(height="{0}" viewBox="0 0 {0} {0}" shape-rendering="crispEdges"><rect x="0" y="0" width="{0}" height="{0}" )"
      R"(fill="#FFFFFF"/><path fill="#0F1419" d="{1}"/></svg>)",
      (modules.width() + 2 * quiet_zone) * unit, squares));
}

// Answers the width and then all modules row by row, without a quiet zone. The page needs the
// width to cut the digits into rows: 21 modules make 441 digits.
Answer qr_matrix(App&, const Call& call) {
  TVQ_TRY(modules, encode(call));
  std::string digits;
  for (int row = 0; row < modules.height(); ++row) {
    for (int column = 0; column < modules.width(); ++column) digits += modules.get(column, row) ? '1' : '0';
  }
  return Json::array({modules.width(), digits});
}

// Missing sizes, a missing body and a frame without a readable code all answer null instead of an
// error, so the page can simply try its next frame.
Answer qr_scan(App&, const Call& call) {
  const auto width = call.number_header("x-width");
  const auto height = call.number_header("x-height");
  if (!width || !height || !call.body) return Json();
  const auto text = tvq::ffi::decode_qr_luminance(*call.body, *width, *height);
  return text ? Json(*text) : Json();
}

constexpr Command commands[] = {{"qr_svg", qr_svg}, {"qr_matrix", qr_matrix}, {"qr_scan", qr_scan}};

}  // namespace

CommandTable qr_commands() { return commands; }

}  // namespace shell
