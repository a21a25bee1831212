/*
 * Tells what a file is from its name or its bytes, recognises the program's own links and puts the
 * security policy into the page. The functions keep no state and do not call one another, so they
 * can be used in any order. Names and contents are judged apart: the program test never looks
 * inside a file, and the media test never sees a name. The two tables at the top drive these
 * tests, and in the table of signatures the order of the rows matters.
 */
#include "shell/core/content.hpp"

#include <cctype>

#include <fmt/core.h>

#include "shell/core/product.hpp"
#include "tvq/foundation/text.hpp"

namespace shell {
namespace {

using namespace std::string_view_literals;

// clang-format off
constexpr std::string_view program_endings[] = {
    // Windows and macOS
    ".app", ".command", ".sh", ".exe", ".msi", ".bat", ".cmd", ".ps1", ".vbs", ".js", ".jar", ".scr", ".com", ".pkg",
    ".dmg", ".lnk", ".tool", ".workflow", ".terminal", ".scpt", ".applescript",
    // Linux
    ".desktop", ".appimage", ".run", ".elf", ".deb", ".rpm", ".snap", ".flatpak", ".flatpakref", ".flatpakrepo",
    ".bash", ".zsh", ".csh", ".ksh", ".fish", ".py", ".pyc", ".pyz", ".pl", ".rb", ".jnlp",
};
// clang-format on

struct MediaSignature {
  std::string_view type;
  /// '?' stands for any byte.
  std::string_view pattern;
};

// The first match wins, so the narrower "ftypavi" and "ftypM4A" must stand before the plain
// "ftyp", or such files would pass as video/mp4. The BMP pattern needs its sv suffix, since
// without it the view would end before the first zero byte. A new pattern must fit in
// media_type_head_size bytes; the longest here has 12.
constexpr MediaSignature media_signatures[] = {
    {"application/pdf", "%PDF-"},   {"image/png", "\x89PNG\r\n\x1a\n"},
    {"image/jpeg", "\xff\xd8\xff"}, {"image/gif", "GIF8?a"},
    {"image/webp", "RIFF????WEBP"}, {"image/bmp", "BM????\0\0\0\0"sv},
    {"image/avif", "????ftypavi"},  {"audio/mp4", "????ftypM4A"},
    {"video/mp4", "????ftyp"},      {"video/webm", "\x1a\x45\xdf\xa3"},
    {"audio/ogg", "OggS"},          {"audio/wav", "RIFF????WAVE"},
    {"audio/flac", "fLaC"},         {"audio/mpeg", "ID3"},
    {"audio/mpeg", "\xff\xfb"},     {"audio/mpeg", "\xff\xf3"},
    {"audio/aac", "\xff\xf1"},      {"audio/aac", "\xff\xf9"},
};

std::string check_origins() {
  std::string origins;
  for (const std::string_view url : tvq::text::split(product::check_urls, ',')) {
    origins += fmt::format(" {}", url.substr(0, url.find('/', "https://"sv.size())));
  }
  return origins;
}

}  // namespace

// Only the last ending counts, in any case of letters: "Setup.EXE" is a program, "run.sh.txt" is
// not.
bool is_program(const Path& path) {
  const std::string name = tvq::text::to_lower(path.native());
  return std::ranges::any_of(program_endings, [&](std::string_view ending) { return name.ends_with(ending); });
}

std::string_view media_type(ByteView head) {
  const auto fits = [](char wanted, char found) { return wanted == '?' || wanted == found; };
  for (const auto& [type, pattern] : media_signatures) {
    // A head shorter than the pattern cannot match, since ranges of different lengths are never
    // equal. An empty or tiny file thus falls through to the general type.
    if (std::ranges::equal(pattern, tvq::text_of(head).substr(0, pattern.size()), fits)) return type;
  }
  return "application/octet-stream";
}

// Looks for "/Type" followed by "/Page", with or without blanks between: "/Type /Page" counts,
// while "/Type /Pages", the node that groups pages, does not.
std::size_t count_pdf_pages(ByteView document) {
  constexpr std::string_view type = "/Type";
  constexpr std::string_view page = "/Page";
  std::size_t pages = 0;
  std::string_view rest = tvq::text_of(document);
  for (std::size_t at = rest.find(type); at != std::string_view::npos; at = rest.find(type)) {
    // Drops everything through "/Type" and the blanks after it, so each round gets shorter and the
    // loop ends. If nothing follows, the search gives npos, and std::min turns that into the
    // length of the rest.
    rest.remove_prefix(std::min(rest.find_first_not_of("\t\n\r ", at + type.size()), rest.size()));
    if (!rest.starts_with(page)) continue;
    if (rest.size() == page.size() || std::isalnum(static_cast<unsigned char>(rest[page.size()])) == 0) ++pages;
  }
  return pages;
}

std::string with_security_policy(std::string_view html) {
  constexpr std::string_view head = "<head>";
  const std::size_t start = html.find(head);
  // A policy in a meta element does not cover what the parser met before it, so it goes directly
  // behind the opening tag. A page without exactly "<head>" would run with no policy, hence the
  // program stops.
  if (start == std::string_view::npos) tvq::fatal("the embedded page has no head");
  return fmt::format(
      "{0}<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; img-src 'self' {1}: data: blob:; "
      "media-src 'self' {1}: blob: mediastream:; style-src 'self' 'unsafe-inline'; "
      "script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'{2}; frame-src {1}:; object-src 'none'\">{3}",
      html.substr(0, start + head.size()), asset_scheme, check_origins(), html.substr(start + head.size()));
}

bool is_deep_link(std::string_view argument) {
  constexpr std::size_t max_length = 4095;
  // The schemes are compared as written, so "Tavrin:" does not match. A link of 4095 bytes still
  // passes.
  return argument.size() <= max_length && (argument.starts_with("tavrin:") || argument.starts_with("tavrin-live:"));
}

}  // namespace shell
