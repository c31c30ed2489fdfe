#pragma once
// The window face: the built-in page in a window of its own.

#include "base/error.h"
#include "base/options.h"

namespace pv {

/// The error of a window face that cannot start.
inline constexpr const char* kNoWindowError =
    "web view failed to start (is WebKitGTK installed and a display available?)";

/// Shows the window and runs until it is closed. An error means the window
/// could not start; the entry then falls back to the console run.
Status RunUi(const Options& options);

}  // namespace pv
