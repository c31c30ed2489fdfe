// The program's option parser over any command line. The input is split
// into arguments at NUL bytes, the one byte no real argument can hold.

#include <string>
#include <vector>

#include "console/cmdline.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = pv::fuzz::Text(data, size);
  std::vector<std::string> args = {"pathvigil"};
  while (true) {
    size_t cut = in.find('\0');
    args.emplace_back(in.substr(0, cut));
    if (cut == std::string_view::npos) break;
    in.remove_prefix(cut + 1);
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  auto r = pv::ParseCommandLine(static_cast<int>(args.size()), argv.data());
  if (r) {
    // Normalised: a run never samples at an interval of zero or less, and
    // always knows where its report goes.
    PV_FUZZ_CHECK(r->options.Interval.count() > 0);
    PV_FUZZ_CHECK(!r->options.OutDir.empty());
  } else {
    // -h prints the listing (0); an error prints its message and the
    // listing (2).
    PV_FUZZ_CHECK(r.error().code == 0 || r.error().code == 2);
    PV_FUZZ_CHECK(r.error().message.find("Usage of pathvigil:\n") != std::string::npos);
    if (r.error().code == 0) PV_FUZZ_CHECK(r.error().message.starts_with("Usage of pathvigil:\n"));
    if (r.error().code == 2) PV_FUZZ_CHECK(!r.error().message.starts_with("Usage of"));
  }
  return 0;
}
