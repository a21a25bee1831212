/*
 * Turns three build macros into constants, given external linkage by the header's extern
 * declarations.
 */
#include "shell/core/product.hpp"

namespace shell::product {

const std::string_view version = TAVRIN_VERSION;
const std::string_view bootstrap_nodes = TAVRIN_BOOTSTRAP;
const std::string_view check_urls = TAVRIN_CHECK_URLS;

}  // namespace shell::product
