#include <windows.h>

#include <cstdio>

#include "console/console_host.h"

namespace pv {
namespace {

using GetConsoleWindowFn = HWND(WINAPI*)();
using AllocConsoleFn = BOOL(WINAPI*)();
using ShowWindowFn = BOOL(WINAPI*)(HWND, int);

// Looks a function up by name at run time; null when the DLL or the
// function is missing. The DLL stays loaded for the life of the process.
template <class Fn>
Fn Lookup(const wchar_t* dll, const char* name) {
  HMODULE mod = LoadLibraryW(dll);
  if (mod == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(mod, name)));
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
