#pragma once
// Opens a file in the application the desktop has registered for its type
// (the HTML report in the default browser).

#include <string>

namespace pv {

/// Starts the desktop's opener for path and returns at once: the child is
/// not waited for, and a failure to start it is not reported. The path is
/// passed as one argument, never through a shell.
void OpenFile(const std::string& path);

}  // namespace pv
