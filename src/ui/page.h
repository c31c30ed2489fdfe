#pragma once
// The built-in page, embedded into the program at build time from
// src/ui/page.html.

#include <string_view>

namespace pv {

/// The page's UTF-8 text.
std::string_view PageHTML();

}  // namespace pv
