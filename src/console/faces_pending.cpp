// Stand-in for the window face until its real implementation lands; it
// says plainly that nothing ran.

#include "ui/run_ui.h"

namespace pv {

Status runUI(const Options&) { return Fail("window face not built yet"); }

}  // namespace pv
