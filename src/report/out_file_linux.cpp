/*
 * Implements the file-system calls of out_file.h with POSIX stat, mkdir, open and write, and turns
 * each errno into an error text of operation, path and lower-cased reason. MakeDirs recurses from
 * a path up to its first existing ancestor, then creates each level on the way back down.
 * ClaimNewFile opens with O_EXCL, while OutFile::Create opens with O_TRUNC. OutFile keeps the
 * descriptor in its intptr_t handle, and -1 marks it closed.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "report/out_file.h"

namespace pv {
namespace {

// The system's reason in lower case, as the program's error texts read:
// "permission denied", "not a directory".
std::string Reason(int err) {
  std::string s = std::strerror(err);
  // Only the first letter is lowered, and only when the second is not also a capital, so
  // "Permission denied" becomes "permission denied" while a reason that opens with an all-capital
  // word keeps its case.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error PathError(const char* op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + Reason(err));
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status MakeDirs(const std::string& path, unsigned mode) {
  struct stat st {};
  // stat follows symlinks, so a link to a folder counts as done, while a file at the path gives
  // the ENOTDIR text.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  // Parents first, then this folder.
  std::filesystem::path p(path);
  std::filesystem::path parent = p.parent_path();
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // Trailing slashes are dropped and the call restarts, so "/a/b//" becomes "/a/b". A lone "/" is
  // kept because size 1 stops the loop.
  if (trimmed != path) return MakeDirs(trimmed, mode);
  // parent_path is empty for a bare name such as "logs" and equals the path for "/", so in both
  // cases there is no parent to create.
  if (!parent.empty() && parent != p) {
    if (auto st2 = MakeDirs(parent.string(), mode); !st2) return st2;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    // errno is saved first because the stat inside IsDir may change it.
    int err = errno;
    // Someone else may have made it in the meantime.
    if (IsDir(path)) return {};
    return Fail(PathError("mkdir", path, err));
  }
  return {};
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // lstat is used here, unlike in IsDir, so a symlink counts as a file even when it points to a
  // folder or to nothing.
  return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<bool> ClaimNewFile(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    int err = errno;
    // A folder also fails O_EXCL with EEXIST, so it is told apart from a taken file name and
    // reported as EISDIR.
    if (err == EEXIST && IsDir(path)) return Fail(PathError("open", path, EISDIR));
    if (err == EEXIST) return false;
    return Fail(PathError("open", path, err));
  }
  ::close(fd);
  return true;
}

Result<OutFile> OutFile::Create(const std::string& path, unsigned mode) {
  // An existing file is emptied; mode applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Fail(PathError("open", path, errno));
  return OutFile(fd, path);
}

void OutFile::Close() {
  // Resetting to -1 makes any later Close a no-op, so the descriptor is never closed twice.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Status OutFile::Write(std::string_view data) {
  if (handle_ < 0) return Fail(PathError("write", path_, EBADF));
  while (!data.empty()) {
    // write may take fewer bytes than asked, so the loop goes on from the remainder and retries
    // after EINTR.
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace pv
