#pragma once

// File helpers of the benchmark: a buffered, append-only output file with
// one positioned write for headers that are known only at the end, the
// little-endian field encoders the base writers use, and copying, removing
// and reading whole directory trees.
//
// Every failure throws BenchError naming the path and the errno text: the
// benchmark stops rather than measure a base that is not all there.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolkar::bench {

class BenchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Append the little-endian bytes of v to out.
void PutU16(std::string& out, uint16_t v);
void PutU32(std::string& out, uint32_t v);
// Appends exactly `width` bytes: the text cut to width - 1 bytes, then NUL
// padding, so the field always holds its closing NUL.
void PutFixed(std::string& out, std::string_view text, std::size_t width);
// The little-endian 16- or 32-bit number at `at`; BenchError past the end.
uint16_t GetU16(std::string_view bytes, std::size_t at);
uint32_t GetU32(std::string_view bytes, std::size_t at);

// A file written from the start in 1 MiB write(2) calls, so that a base of
// a million messages never stands in memory.
class OutFile {
 public:
  // Creates the file, or empties an existing one.
  explicit OutFile(const std::string& path);
  // Closes without reporting; call Close() to learn about a failed write.
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  void Append(std::string_view bytes);
  // Bytes appended so far: the offset the next Append writes at.
  uint64_t size() const { return size_; }
  // Writes the bytes over ones already appended; the size does not change.
  // What is still buffered is changed in the buffer, the rest in the file,
  // so patching a link a few frames back costs no write of its own.
  void WriteAt(uint64_t offset, std::string_view bytes);
  // Writes what is buffered and closes the file.
  void Close();

 private:
  void Flush();

  std::string path_;
  int fd_ = -1;
  std::string buffer_;
  uint64_t size_ = 0;
};

// A file read at any offset through a 1 MiB window, for checks that walk a
// large file mostly forwards: reading the bytes after the last ones read
// costs one read(2) per MiB.
class InFile {
 public:
  explicit InFile(const std::string& path);
  ~InFile();
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;

  uint64_t size() const { return size_; }
  // The `length` bytes at `offset` (at most 1 MiB), valid until the next
  // call; fewer where the file ends before them.
  std::string_view ReadAt(uint64_t offset, std::size_t length);

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string window_;
  uint64_t window_start_ = 0;
};

// Creates (or empties) the file and writes the bytes in one go.
void WriteWholeFile(const std::string& path, std::string_view bytes);
// The file's first `limit` bytes (all of it when shorter); BenchError when
// it cannot be read.
std::string ReadFileStart(const std::string& path, std::size_t limit);

// Removes a file or a directory with everything in it; nothing when the
// path does not exist.
void RemoveTree(const std::string& path);
// Copies the directory `from` with everything in it to `to`, which must not
// exist yet.
void CopyTree(const std::string& from, const std::string& to);
// Writes back everything of the file system that holds `path` (syncfs), so
// that what was copied there is on the disk before a run is timed.
void FlushFileSystem(const std::string& path);
// Reads every regular file under `dir` once, with read(2) into a 1 MiB
// buffer; the number of bytes read.
uint64_t ReadTree(const std::string& dir);
// The sizes of the regular files under `dir`, added up, and their number.
uint64_t TreeBytes(const std::string& dir, uint64_t* files = nullptr);

}  // namespace tolkar::bench
