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

/// The length of the white space character that ends just before `end`, or 0 when there is none.
std::size_t blank_before(std::string_view window, std::size_t end) {
  for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
    const std::string_view character = window.substr(end - length, length);
    if (text::is_utf8(character)) return text::trim(character).empty() ? length : 0;
  }
  return 0;
}

bool is_utf8_trail(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U; }

}  // namespace

/// Headers may overlap, so very many names can end in the same long run of blanks: each run is walked once per
/// window and remembered, which keeps the work for a window in proportion to its size.
std::size_t RiskScanner::BlankRuns::start_of(std::string_view window, std::size_t end) {
  std::size_t start = end;
  while (true) {
    // A known run that holds `start` at one of its character boundaries reaches back to where it begins.
    if (const auto run = runs_.lower_bound(start);
        run != runs_.end() && run->second < start && (start == run->first || !is_utf8_trail(window[start]))) {
      if (run->first >= end) return run->second;
      start = run->second;
      runs_.erase(run);
      break;
    }
    const std::size_t length = blank_before(window, start);
    if (length == 0) break;
    start -= length;
  }
  if (start < end) runs_.emplace(end, start);
  return start;
}

std::string_view RiskScanner::without_trailing_blanks(std::string_view window, std::size_t begin, std::size_t end) {
  std::size_t trimmed = runs_.start_of(window, end);
  if (trimmed < begin) {
    // The run reaches past the name's first byte: a character cut there is not a blank of the name.
    trimmed = begin;
    while (trimmed < end && is_utf8_trail(window[trimmed])) ++trimmed;
  }
  return window.substr(begin, trimmed - begin);
}

void RiskScanner::feed(ByteView chunk) {
  window_.erase(window_.begin(), window_.end() - static_cast<std::ptrdiff_t>(std::min(window_.size(), carry_over)));
  append(window_, chunk);
  runs_ = {};
  const std::string_view window = text_of(window_);
  if (window.contains("AndroidManifest.xml") || window.contains("classes.dex")) mark("APK");
  for (std::size_t at = window.find(zip_entry_signature); at != std::string_view::npos && markers_.size() < max_markers;
       at = window.find(zip_entry_signature, at + 1)) {
    inspect_entry(window, at);
  }
}

void RiskScanner::inspect_entry(std::string_view window, std::size_t at) {
  if (window.size() - at < zip_header_size) return;
  const auto length = load_little_endian<std::uint16_t>(ByteView{window_}.subspan(at + zip_name_length_offset));
  if (length > window.size() - at - zip_header_size) return;
  const std::size_t begin = at + zip_header_size;
  const std::string_view name = without_trailing_blanks(window, begin, begin + length);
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
