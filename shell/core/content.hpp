#pragma once

#include "shell/core/outcome.hpp"

// What files are, and what the web view is told about them.
namespace shell {

constexpr const char* page_scheme = "tavrin-app";
constexpr const char* asset_scheme = "tavrin-asset";

/// Whether opening a file of this name could run it.
[[nodiscard]] bool is_program(const Path& path);

/// `media_type` needs no more of a file than this.
constexpr std::size_t media_type_head_size = 16;

/// The type of a picture, sound, video or PDF, going by its first bytes alone. Anything else, and so all markup and
/// script, is "application/octet-stream".
[[nodiscard]] std::string_view media_type(ByteView head);

/// The page objects that stand uncompressed in a PDF.
[[nodiscard]] std::size_t count_pdf_pages(ByteView document);

/// The page's HTML with the content security policy in front of all else.
[[nodiscard]] std::string with_security_policy(std::string_view html);

/// Whether a command-line argument is a link for the page to follow.
[[nodiscard]] bool is_deep_link(std::string_view argument);

}  // namespace shell
