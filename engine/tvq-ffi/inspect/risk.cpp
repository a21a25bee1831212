#include "tvq-ffi/inspect/risk.hpp"

#include "tvq/foundation/result.hpp"
#include "tvq/foundation/text.hpp"

namespace tvq::ffi {
namespace {

constexpr std::size_t chunk_size = 1 << 20;
constexpr std::size_t carry_over = 400;
constexpr std::size_t max_markers = 16;
constexpr std::size_t max_marker_name = 80;

constexpr std::string_view zip_entry_signature = "PK\3\4";
constexpr std::size_t zip_name_length_offset = 26;
constexpr std::size_t zip_header_size = 30;

constexpr std::string_view risky_endings[] = {".apk", ".xapk", ".apks", ".dex", ".exe", ".msi", ".scr", ".bat",
                                              ".cmd", ".jar",  ".vbs",  ".ps1", ".lnk", ".hta", ".ipa", ".sh"};

/// Only the end of the name is lowered: headers may overlap, so a crafted file holds very many long names.
bool has_risky_ending(std::string_view name) {
  constexpr std::size_t longest_ending = 8;
  const std::string end = text::to_lower(name.substr(name.size() - std::min(name.size(), longest_ending)));
  return std::ranges::any_of(risky_endings, [&](std::string_view ending) { return end.ends_with(ending); });
}

std::string_view without_trailing_blanks(std::string_view name) {
  // Backwards, one character at a time, for the same reason.
  for (std::size_t start = name.size(); start-- > 0 && name.size() - start <= 4;) {
    if (!text::is_utf8(name.substr(start))) continue;
    if (!text::trim(name.substr(start)).empty()) break;
    name = name.substr(0, start);
  }
  return name;
}

}  // namespace

void RiskScanner::feed(ByteView chunk) {
  window_.erase(window_.begin(), window_.end() - static_cast<std::ptrdiff_t>(std::min(window_.size(), carry_over)));
  append(window_, chunk);
  const std::string_view window = text_of(window_);
  if (window.contains("AndroidManifest.xml") || window.contains("classes.dex")) mark("APK");
  for (std::size_t at = window.find(zip_entry_signature); at != std::string_view::npos && markers_.size() < max_markers;
       at = window.find(zip_entry_signature, at + 1)) {
    inspect_entry(ByteView{window_}.subspan(at));
  }
}

void RiskScanner::inspect_entry(ByteView from_header) {
  if (from_header.size() < zip_header_size) return;
  const auto length = load_little_endian<std::uint16_t>(from_header.subspan(zip_name_length_offset));
  if (length > from_header.size() - zip_header_size) return;
  const std::string_view name = without_trailing_blanks(text_of(from_header.subspan(zip_header_size, length)));
  if (has_risky_ending(name)) mark("ENTRY:" + text::to_lower(text::lossy(text::clip_chars(name, max_marker_name))));
}

void RiskScanner::mark(std::string marker) {
  if (markers_.size() < max_markers && std::ranges::count(markers_, marker) == 0) markers_.push_back(std::move(marker));
}

IoResult<std::vector<std::string>> scan_risky_attachment(const platform::File& file) {
  RiskScanner scanner;
  Bytes chunk;
  for (std::uint64_t offset = 0; offset < file.size(); offset += chunk.size()) {
    chunk.resize(std::min<std::uint64_t>(chunk_size, file.size() - offset));
    TVQ_CHECK(file.read_at(offset, chunk));
    scanner.feed(chunk);
  }
  return scanner.markers();
}

}  // namespace tvq::ffi
