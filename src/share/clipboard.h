#pragma once
// Puts a text on the desktop clipboard by handing it to the platform's
// clipboard program on its standard input.

#include <string>

#include "base/error.h"

namespace pv {

/// Replaces the clipboard's text with `text`. Fails when no clipboard
/// program can be started or the program reports a failure.
Status CopyToClipboard(const std::string& text);

}  // namespace pv
