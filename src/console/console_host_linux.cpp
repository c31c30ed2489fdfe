#include "console/console_host.h"

namespace pv {

// The terminal the program was started from (or wherever its standard
// streams already point) stays in place.
void HideConsole() {}
void EnsureCliConsole() {}

}  // namespace pv
