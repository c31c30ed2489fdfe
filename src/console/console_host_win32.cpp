#include <windows.h>

#include <cstdio>

#include "base/system_dll_win32.h"
#include "console/console_host.h"

namespace pv {
namespace {

using GetConsoleWindowFn = HWND(WINAPI*)();
using AllocConsoleFn = BOOL(WINAPI*)();
using ShowWindowFn = BOOL(WINAPI*)(HWND, int);

// Looks a function of a system DLL up by name; null when either is missing.
template <class Fn>
Fn Lookup(const wchar_t* dll, const char* name) {
  Fn fn;
  LookupProc(fn, LoadSystemDll(dll), name);
  return fn;
}

// Points `stream` at a console device opened for reading and writing. The
// device is tried first, because freopen closes the old stream when the
// new file cannot be opened, and a failure must leave the stream in place.
bool Reopen(const char* device, std::FILE* stream) {
  std::FILE* probe = std::fopen(device, "r+");
  if (probe == nullptr) return false;
  std::fclose(probe);
  return std::freopen(device, "r+", stream) != nullptr;
}

}  // namespace

void HideConsole() {
  auto getConsoleWindow = Lookup<GetConsoleWindowFn>(L"kernel32.dll", "GetConsoleWindow");
  auto showWindow = Lookup<ShowWindowFn>(L"user32.dll", "ShowWindow");
  if (getConsoleWindow == nullptr || showWindow == nullptr) return;
  if (HWND wnd = getConsoleWindow()) showWindow(wnd, SW_HIDE);
}

void EnsureCliConsole() {
  auto getConsoleWindow = Lookup<GetConsoleWindowFn>(L"kernel32.dll", "GetConsoleWindow");
  auto allocConsole = Lookup<AllocConsoleFn>(L"kernel32.dll", "AllocConsole");
  if (getConsoleWindow == nullptr || allocConsole == nullptr) return;
  // A console we were started with counts even when it is hidden.
  if (getConsoleWindow() != nullptr) return;
  allocConsole();  // its result does not matter: the devices tell
  if (Reopen("CONOUT$", stdout)) Reopen("CONOUT$", stderr);
  Reopen("CONIN$", stdin);
}

}  // namespace pv
