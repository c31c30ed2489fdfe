#pragma once
// What the fuzz targets share: a check that stops the run with a message
// when an invariant fails (libFuzzer then saves the input as a crash), and
// the input as text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace pv::fuzz {

[[noreturn]] inline void Failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, what);
  std::abort();
}

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace pv::fuzz

#define PV_FUZZ_CHECK(cond) \
  do {                      \
    if (!(cond)) ::pv::fuzz::Failed(#cond, __FILE__, __LINE__); \
  } while (0)
