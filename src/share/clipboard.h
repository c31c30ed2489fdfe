#pragma once
// Puts a text on the desktop clipboard: on Linux by handing it to a
// clipboard program on its standard input, on Windows through the
// clipboard API.

#include <string>

#include "base/error.h"

namespace pv {

/// Replaces the clipboard's text with `text`. Fails when no clipboard
/// program can be started, the program reports a failure, or (Windows) the
/// clipboard cannot be opened or set.
Status CopyToClipboard(const std::string& text);

}  // namespace pv
