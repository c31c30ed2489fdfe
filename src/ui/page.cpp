#include "ui/page.h"

#include <cstddef>

namespace pv {

// Defined in the source that the build generates from page.html.
extern const unsigned char kPageHTML[];
extern const std::size_t kPageHTMLSize;

std::string_view PageHTML() { return {reinterpret_cast<const char*>(kPageHTML), kPageHTMLSize}; }

}  // namespace pv
