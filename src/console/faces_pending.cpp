// Stand-ins for the two faces until their real implementations land; both
// say plainly that nothing ran.

#include "console/run_cli.h"
#include "ui/run_ui.h"

namespace pv {

Status runCLI(const Options&, bool, bool) { return Fail("console face not built yet"); }

Status runUI(const Options&) { return Fail("window face not built yet"); }

}  // namespace pv
