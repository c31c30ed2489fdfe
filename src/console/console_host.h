#pragma once
// The process's console. On Windows the program is a windowed program that
// starts without a console: the console face creates one, the window face
// hides one it was started with. A Linux program keeps the terminal it was
// started from, so there both are no-ops.

namespace pv {

/// Hides the process's console window, if it has one.
void HideConsole();

/// Makes sure the process has a console for the console face: when it has
/// none, creates one and points standard output, standard error and
/// standard input at it. Failures are silent and leave the streams as they
/// were.
void EnsureCliConsole();

}  // namespace pv
