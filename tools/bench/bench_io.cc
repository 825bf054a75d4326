/*
 * Moves bytes between memory and files with raw system calls, retrying interrupted calls and
 * turning failures into BenchError. OutFile gathers appended bytes in a buffer and tracks the
 * logical end of the file, so a later patch can be split between the file and the buffer. Bytes
 * reach the file when the buffer would overflow or on Close, which must be called to keep the
 * tail. InFile serves reads from one window that it reloads on a miss. The tree functions walk
 * directories through std::filesystem error codes.
 */
#include "bench/bench_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tolkar::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 1 << 20;

// Reads errno, so it must run before any other call that could change it.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw BenchError(what + " " + path + ": " + std::strerror(errno));
}

// write may take fewer bytes than asked, so the loop moves past the accepted part and goes on
// until nothing is left.
void WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write", path);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void PutFixed(std::string& out, std::string_view text, std::size_t width) {
  // Text of exactly `width` bytes is cut too: with width 36, a 36-byte text keeps 35 bytes and
  // gets one NUL, while a 10-byte text gets 26.
  const std::size_t n = text.size() < width ? text.size() : width - 1;
  out.append(text.substr(0, n));
  out.append(width - n, '\0');
}

uint16_t GetU16(std::string_view bytes, std::size_t at) {
  if (at + 2 > bytes.size())
    throw BenchError("short record: 2 bytes wanted at " + std::to_string(at));
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

uint32_t GetU32(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size())
    throw BenchError("short record: 4 bytes wanted at " + std::to_string(at));
  uint32_t v = 0;
  // Starts at the highest byte and shifts it up: 78 56 34 12 gives 0x12345678. The cast to
  // unsigned char keeps bytes above 0x7F from sign-extending into the higher bits.
  for (int k = 3; k >= 0; --k)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
  return v;
}

// ---------------------------------------------------------------------------

OutFile::OutFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) Fail("cannot create", path);
  buffer_.reserve(kBlock);
}

// Bytes still in the buffer are dropped here, not written.
OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutFile::Append(std::string_view bytes) {
  // Flushing first keeps the buffer within kBlock. With 1,048,000 bytes held, 1,000 more would
  // pass 1,048,576, so the held bytes go out before the new ones are added.
  if (buffer_.size() + bytes.size() > kBlock) Flush();
  // The buffer is empty whenever this branch is taken, so writing directly keeps the bytes in
  // order.
  if (bytes.size() >= kBlock) {
    WriteAll(fd_, bytes.data(), bytes.size(), path_);
  } else {
    buffer_.append(bytes);
  }
  size_ += bytes.size();
}

void OutFile::Flush() {
  WriteAll(fd_, buffer_.data(), buffer_.size(), path_);
  buffer_.clear();
}

void OutFile::WriteAt(uint64_t offset, std::string_view bytes) {
  if (offset + bytes.size() > size_) {
    throw BenchError("cannot write " + path_ + ": bytes at " + std::to_string(offset) +
                     " pass the end of what was written");
  }
  // The buffer holds the bytes from `buffered` to the end.
  const uint64_t buffered = size_ - buffer_.size();
  // The tail of the patch that is still buffered is changed in memory. With size_ 1000 and 300
  // bytes buffered, the buffer starts at 700; 4 bytes at 698 give skip 2, so the last two go to
  // buffer positions 0 and 1 and the first two go to the file at 698. A patch wholly in the buffer
  // leaves nothing for the loop below.
  if (offset + bytes.size() > buffered) {
    const std::size_t skip = offset < buffered ? static_cast<std::size_t>(buffered - offset) : 0;
    std::memcpy(buffer_.data() + (offset + skip - buffered), bytes.data() + skip,
                bytes.size() - skip);
    bytes = bytes.substr(0, skip);
  }
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    // pwrite leaves the file position alone, so the next Flush still writes at the end of the
    // file.
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write", path_);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
}

void OutFile::Close() {
  Flush();
  const int fd = fd_;
  // Cleared before the close so that the destructor can't close the descriptor a second time if
  // Fail throws. If Flush throws, fd_ is still set and the destructor closes it.
  fd_ = -1;
  if (::close(fd) != 0) Fail("cannot close", path_);
}

// ---------------------------------------------------------------------------

InFile::InFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) Fail("cannot open", path);
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    // A throwing constructor never runs the destructor, so the descriptor is closed by hand, with
    // errno kept across the close for the message.
    const int err = errno;
    ::close(fd_);
    errno = err;
    Fail("cannot seek in", path);
  }
  size_ = static_cast<uint64_t>(end);
}

InFile::~InFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view InFile::ReadAt(uint64_t offset, std::size_t length) {
  if (length > kBlock) throw BenchError("cannot read " + path_ + ": more than 1 MiB at once");
  if (offset >= size_) return {};
  const uint64_t want = std::min<uint64_t>(length, size_ - offset);
  // The whole range must lie in the window. If it covers 0 to 1,048,576, then 100 bytes at
  // 1,048,500 miss, and the window is reloaded starting at 1,048,500.
  if (offset < window_start_ || offset + want > window_start_ + window_.size()) {
    window_start_ = offset;
    window_.resize(static_cast<std::size_t>(std::min<uint64_t>(kBlock, size_ - offset)));
    std::size_t got = 0;
    while (got < window_.size()) {
      const ssize_t n = ::pread(fd_, window_.data() + got, window_.size() - got,
                                static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail("cannot read", path_);
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Reading may stop before the size taken at opening; the window then shrinks to the bytes
    // really read, and substr returns fewer.
    window_.resize(got);
  }
  const std::size_t at = static_cast<std::size_t>(offset - window_start_);
  return std::string_view(window_).substr(at, static_cast<std::size_t>(want));
}

// ---------------------------------------------------------------------------

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create", path);
  try {
    WriteAll(fd, bytes.data(), bytes.size(), path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) Fail("cannot close", path);
}

std::string ReadFileStart(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open", path);
  std::string out;
  std::vector<char> block(64 * 1024);
  while (out.size() < limit) {
    const ssize_t n = ::read(fd, block.data(), std::min(block.size(), limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      Fail("cannot read", path);
    }
    if (n == 0) break;
    out.append(block.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void FlushFileSystem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw BenchError("cannot open " + path + ": " + std::strerror(errno));
  const int rc = ::syncfs(fd);
  // Saved before close, which may overwrite it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw BenchError("cannot sync " + path + ": " + std::strerror(err));
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) throw BenchError("cannot remove " + path + ": " + ec.message());
}

void CopyTree(const std::string& from, const std::string& to) {
  std::error_code ec;
  // Without an overwrite option, a file that already exists at the target is reported as an error.
  fs::copy(from, to, fs::copy_options::recursive, ec);
  if (ec) throw BenchError("cannot copy " + from + " to " + to + ": " + ec.message());
}

uint64_t ReadTree(const std::string& dir) {
  // Static, so the block is allocated once and reused by later calls.
  static std::vector<char> block(kBlock);
  uint64_t total = 0;
  std::error_code ec;
  // An error also ends the walk, so ec is checked after the loop to tell a failed listing from a
  // finished one.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string path = it->path().string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot open", path);
    for (;;) {
      const ssize_t n = ::read(fd, block.data(), block.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        Fail("cannot read", path);
      }
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
    }
    ::close(fd);
  }
  if (ec) throw BenchError("cannot list " + dir + ": " + ec.message());
  return total;
}

uint64_t TreeBytes(const std::string& dir, uint64_t* files) {
  uint64_t total = 0;
  uint64_t count = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    total += it->file_size();
    ++count;
  }
  if (ec) throw BenchError("cannot list " + dir + ": " + ec.message());
  // Set only after a complete walk; on failure the caller's count is untouched.
  if (files != nullptr) *files = count;
  return total;
}

}  // namespace tolkar::bench
