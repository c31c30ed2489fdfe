// The report writers' files on Windows: wide-character paths (a user
// folder with non-ASCII letters works), CreateDirectoryW and CreateFileW.
// Windows has no permission bits: the requested mode is not applied, and
// the files get the folder's inherited access rules.

#include <windows.h>

#include <string>

#include "base/wide_win32.h"
#include "report/out_file.h"

namespace pv {
namespace {

Error PathError(const char* op, const std::string& path, DWORD err) {
  return Error(std::string(op) + " " + path + ": " + SystemMessage(err));
}

bool IsDir(const std::wstring& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsSep(char c) { return c == '\\' || c == '/'; }

}  // namespace

Status MakeDirs(const std::string& path, unsigned mode) {
  std::wstring w = Widen(path);
  DWORD a = ::GetFileAttributesW(w.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Fail(PathError("mkdir", path, ERROR_DIRECTORY));
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && IsSep(trimmed.back()) && !(trimmed.size() == 3 && trimmed[1] == ':'))
    trimmed.pop_back();
  if (trimmed != path) return MakeDirs(trimmed, mode);
  // Parents first (not past a drive root "C:\" or a bare "C:").
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos && cut > 0) {
    std::string parent = path.substr(0, cut);
    bool driveRoot = parent.size() == 2 && parent[1] == ':';
    if (!driveRoot) {
      if (auto st = MakeDirs(parent, mode); !st) return st;
    }
  }
  if (!::CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD err = ::GetLastError();
    // Someone else may have made it in the meantime.
    if (IsDir(w)) return {};
    return Fail(PathError("mkdir", path, err));
  }
  return {};
}

bool FileExists(const std::string& path) {
  DWORD a = ::GetFileAttributesW(Widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// CREATE_NEW creates the file only when the name is free, in one step.
// Windows answers a folder in the way with "file exists" or "access
// denied" depending on the version, so the folder is checked after the
// failure, as the Linux twin does.
Result<bool> ClaimNewFile(const std::string& path, unsigned) {
  std::wstring w = Widen(path);
  HANDLE h = ::CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    if (IsDir(w)) return Fail(Error("open " + path + ": is a directory"));
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return false;
    return Fail(PathError("open", path, err));
  }
  ::CloseHandle(h);
  return true;
}

Result<OutFile> OutFile::Create(const std::string& path, unsigned) {
  HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(PathError("open", path, ::GetLastError()));
  return OutFile(reinterpret_cast<intptr_t>(h), path);
}

void OutFile::Close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

Status OutFile::Write(std::string_view data) {
  if (handle_ == -1) return Fail(PathError("write", path_, ERROR_INVALID_HANDLE));
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(), chunk, &n, nullptr))
      return Fail(PathError("write", path_, ::GetLastError()));
    data.remove_prefix(n);
  }
  return {};
}

}  // namespace pv
