#pragma once
// Functions looked up at run time in a Windows system DLL, for interfaces
// that an older Windows or wine may lack. Include only from *_win32.cpp
// files.

#include <winsock2.h>
#include <windows.h>

namespace pv {

/// Loads a DLL from the system folder only, never from the current or the
/// program's folder, so that a planted copy is not loaded in its place.
/// Null when it is missing; it stays loaded for the life of the process.
inline HMODULE LoadSystemDll(const wchar_t* name) {
  return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

/// Sets out to the function `name` of module, or to null when the module or
/// the function is missing.
template <class Fn>
void LookupProc(Fn& out, HMODULE module, const char* name) {
  out = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

}  // namespace pv
