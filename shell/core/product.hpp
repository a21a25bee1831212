#pragma once

#include <string_view>

namespace shell::product {

constexpr const char* name = "Tavrin";
/// Names the data and cache folders, the keychain service and the desktop entry.
constexpr const char* identifier = "id.tavrin.desktop";
constexpr const char* profile_name = "default";

// Build settings; see cmake/Settings.cmake.
extern const std::string_view version;
extern const std::string_view bootstrap_nodes;
extern const std::string_view check_urls;

}  // namespace shell::product
