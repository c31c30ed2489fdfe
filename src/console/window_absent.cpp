// The window face when the program is built without it (PATHVIGIL_UI off):
// runUI then says so, and the entry falls back to the console run. With the
// window built in, cmake/ui.cmake defines PV_WITH_WINDOW and the real runUI
// comes from src/ui/run_ui_linux.cpp.

#include "ui/run_ui.h"

namespace pv {

#ifndef PV_WITH_WINDOW
Status RunUI(const Options&) { return Fail("window face not built into this program"); }
#endif

}  // namespace pv
