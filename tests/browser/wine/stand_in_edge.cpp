// Stand-in msedge.exe / chrome.exe: writes the arguments it was started with,
// as CommandLineToArgvW reads them back, to C:\standin-args.txt.
#include <windows.h>
#include <shellapi.h>
#include <cstdio>
int main() {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  FILE* f = _wfopen(L"C:\\standin-args.txt", L"w");
  for (int i = 0; i < n; ++i) fwprintf(f, L"%ls\n", argv[i]);
  fclose(f);
  return 0;
}
