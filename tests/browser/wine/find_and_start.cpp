// Under wine: finds the browser as the browser face does and starts it with
// the face's command line (a profile path with a space, a quote and a
// trailing backslash), then waits for it to end.
#include <cstdio>
#include <thread>
#include "ui/browser_launch.h"
using namespace pv;
int main() {
  auto b = FindBrowser();
  if (!b) { std::printf("not found: %s\n", b.error().Message().c_str()); return 1; }
  std::printf("found: %s\n", b->Path.c_str());
  auto p = BrowserProcess::Start(b->Path, AppWindowArgs(*b, "http://127.0.0.1:5/#token=ab", "C:\\Temp Dir\\prof \"x\"\\"));
  if (!p) { std::printf("start failed: %s\n", p.error().Message().c_str()); return 1; }
  for (int i = 0; i < 100 && !(*p)->Exited(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("exited: %d\n", (*p)->Exited());
  return 0;
}
