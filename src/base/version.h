#pragma once

namespace pv {
/// The program's version: console banner, window title, upload.
inline constexpr const char* kVersion = "1.3.1";
}  // namespace pv
