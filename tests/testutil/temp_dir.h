#pragma once

// A temporary directory for one test, removed with everything in it when the
// object goes away, plus small helpers to put and take whole files.

#include <cstdint>
#include <string>
#include <vector>

namespace tolkar::test {

using Bytes = std::vector<uint8_t>;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Sub(const std::string& relative) const;

 private:
  std::string path_;
};

// Whole-file helpers; they fail the current test on I/O errors.
Bytes ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
void WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// Copies a directory tree (files and subdirectories).
void CopyTree(const std::string& from, const std::string& to);
// The sorted names of the entries of a directory (without "." and "..").
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace tolkar::test
