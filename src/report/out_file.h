#pragma once
// The report writers' view of the file system: create a folder with its
// parents, create or truncate a file with a requested mode, and write to it
// through a fixed-size buffer that remembers the first error.
//
// Error texts name the failed operation and the path, then the system's
// reason: "mkdir /a/b: not a directory", "open /a/x.csv: permission denied".

#include <cstdint>
#include <cstring>
#include <memory>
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

/// True when a file other than a folder exists at path.
bool FileExists(const std::string& path);

/// Creates an empty file at path with the requested mode only when nothing
/// exists there yet, in one step, so that two writers never both get the
/// same name. False (and no error) when a file has the name; a folder in the
/// way is the error of opening it ("open PATH: is a directory").
Result<bool> ClaimNewFile(const std::string& path, unsigned mode);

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
  const std::string& Path() const { return path_; }

 private:
  OutFile(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void Close();

  intptr_t handle_ = -1;
  std::string path_;
};

/// Collects small writes into a buffer of a fixed size and hands full
/// buffers to the file. After the first failed write every later write is
/// skipped, and Flush returns that first error. The file sees the same
/// sequence of writes however the data is split into Write calls: pieces of
/// exactly the buffer's size, then the rest at Flush.
class BufferedWriter {
 public:
  BufferedWriter(OutFile& file, size_t size) : file_(file), buf_(new char[size]), cap_(size) {}

  void Write(std::string_view data) {
    if (data.size() <= cap_ - len_) {
      std::memcpy(buf_.get() + len_, data.data(), data.size());
      len_ += data.size();
      return;
    }
    WriteSlow(data);
  }
  /// Writes what is buffered; returns the first error met so far.
  Status Flush();

 private:
  void WriteSlow(std::string_view data);
  void FlushBuf();

  OutFile& file_;
  std::unique_ptr<char[]> buf_;
  size_t cap_;
  size_t len_ = 0;
  std::optional<Error> err_;
};

/// Assembles table rows in a block of memory and hands the block on to a
/// BufferedWriter when it runs short of room, so that a row costs a few
/// stores instead of a call per field. Formatting code asks for room with
/// Room, writes at the returned pointer and says where it stopped with
/// Commit. Send hands on what is assembled; call it before the writer's
/// next direct Write and before Flush.
class RowBatch {
 public:
  static constexpr size_t kSize = 16 * 1024;  // bytes
  /// The most one Room call may ask for.
  static constexpr size_t kMaxRoom = 4 * 1024;  // bytes

  explicit RowBatch(BufferedWriter& w) : w_(w), buf_(new char[kSize]) {}
  RowBatch(const RowBatch&) = delete;
  RowBatch& operator=(const RowBatch&) = delete;

  /// At least n (<= kMaxRoom) writable bytes.
  char* Room(size_t n) {
    if (n > kSize - len_) Send();
    return buf_.get() + len_;
  }
  void Commit(char* end) { len_ = static_cast<size_t>(end - buf_.get()); }
  void Add(std::string_view s) {
    if (s.size() <= kSize - len_) {
      std::memcpy(buf_.get() + len_, s.data(), s.size());
      len_ += s.size();
    } else {
      Send();
      w_.Write(s);
    }
  }
  void Send() {
    w_.Write(std::string_view(buf_.get(), len_));
    len_ = 0;
  }

 private:
  BufferedWriter& w_;
  std::unique_ptr<char[]> buf_;
  size_t len_ = 0;
};

/// Copies a literal's bytes to p and returns the end (for row formatting).
template <size_t N>
inline char* PutLit(char* p, const char (&lit)[N]) {
  std::memcpy(p, lit, N - 1);
  return p + N - 1;
}

}  // namespace pv
