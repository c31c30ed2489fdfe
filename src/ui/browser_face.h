#pragma once
// The browser face: the built-in page and its six operations served on
// loopback to a browser of the PC, opened as an app window. It stands in
// for the WebKitGTK window where that cannot start (and is the window on
// Windows): the same page, the same controller, the same answers.

#include <string>

#include "base/error.h"
#include "base/options.h"

namespace pv {

/// Serves the page, starts the browser and runs until the page is gone (the
/// browser ended, or the page stopped calling for a few seconds); a running
/// monitor is then stopped and reported as when the window closes. An
/// error means no browser could be found or started, or the page never
/// came up: the entry then falls back to the console run.
Status RunBrowserFace(const Options& options);

/// The page as the browser face serves it: the script that binds the six
/// names over HTTP goes first in the head, and the title is the window's.
std::string ServedPage(std::string_view page, const std::string& bindingScript, const std::string& title);

}  // namespace pv
