// The window face on Windows: the built-in page in an Edge (or Chrome) app
// window, served by the program on loopback (see browser_face.h).

#include "ui/browser_face.h"
#include "ui/run_ui.h"

namespace pv {

Status RunUi(const Options& options) { return RunBrowserFace(options); }

}  // namespace pv
