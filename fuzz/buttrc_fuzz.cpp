// The BUTT configuration reader over any file content. The reader takes a
// path, so each input goes into an in-memory file first (memfd), read back
// through /proc/self/fd like any other file.

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "discover/buttrc.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("buttrc", MFD_CLOEXEC);
  PV_FUZZ_CHECK(fd >= 0);
  PV_FUZZ_CHECK(ftruncate(fd, 0) == 0);
  PV_FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);

  pv::ButtRead r = pv::ReadButtServers(path);
  for (const pv::ButtServer& s : r.Servers) {
    // Only entries that say where to connect are handed on.
    PV_FUZZ_CHECK(!s.Address.empty());
    PV_FUZZ_CHECK(s.Port > 0);
  }
  // An over-long line is the only way this read can stop early.
  if (r.Err) PV_FUZZ_CHECK(size > pv::kMaxButtrcLine);
  return 0;
}
