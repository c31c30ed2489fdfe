#pragma once
// The report writers' view of the file system: create a folder with its
// parents, create or truncate a file with a requested mode, and write to it
// through a fixed-size buffer that remembers the first error.
//
// Error texts name the failed operation and the path, then the system's
// reason: "mkdir /a/b: not a directory", "open /a/x.csv: permission denied".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pv {

/// Creates `path` and any missing parents with the requested mode (before
/// the process's umask). An existing folder is fine; an existing file that
/// is not a folder is an error.
Status MakeDirs(const std::string& path, unsigned mode);

/// An open file for writing; closed when destroyed (a failed close is not
/// reported).
class OutFile {
 public:
  /// Creates or truncates the file at `path` with the requested mode.
  static Result<OutFile> Create(const std::string& path, unsigned mode);

  OutFile(OutFile&& o) noexcept;
  OutFile& operator=(OutFile&& o) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  /// Writes all of data, or returns the error that stopped it.
  Status Write(std::string_view data);
  const std::string& path() const { return path_; }

 private:
  OutFile(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void close();

  intptr_t handle_ = -1;
  std::string path_;
};

/// Collects small writes into a buffer of a fixed size and hands full
/// buffers to the file. After the first failed write every later write is
/// skipped, and Flush returns that first error.
class BufferedWriter {
 public:
  BufferedWriter(OutFile& file, size_t size) : file_(file) { buf_.reserve(size); cap_ = size; }

  void Write(std::string_view data);
  void Put(char c) {
    if (buf_.size() < cap_) buf_.push_back(c);
    else Write(std::string_view(&c, 1));
  }
  /// Writes what is buffered; returns the first error met so far.
  Status Flush();
  bool failed() const { return err_.has_value(); }

 private:
  void flushBuf();

  OutFile& file_;
  std::string buf_;
  size_t cap_;
  std::optional<Error> err_;
};

}  // namespace pv
