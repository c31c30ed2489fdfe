#pragma once
// A fresh folder for one test under the system's temporary folder, removed
// with everything in it when the object dies, and whole-file reading and
// writing for the tests that fill it.

#include <filesystem>
#include <string>

namespace pv::testing {

class TempDir {
 public:
  /// Creates a new empty folder; a test that cannot get one fails at its
  /// first file operation with the path in the message.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The folder itself.
  std::string Path() const { return path_.string(); }
  /// The path of `name` inside the folder.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  /// Writes `content` to `name` in the folder (replacing it) and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;
  /// The whole content of `name` in the folder; empty when it cannot be read.
  std::string Read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

/// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace pv::testing
