#pragma once

// A FileObject over an operating-system file, unbuffered.
//
// Mode: the low byte selects the access (kCreate, kReadWrite, kReadOnly,
// kWriteOnly, kCreateNew, kAppend); bits 8..15 are sharing flags, which have
// no meaning on POSIX and are ignored. kCreate empties a file of the name or
// makes it; kCreateNew only makes a new one: it fails when any entry of the
// name exists (a file, a directory, a symbolic link even when dangling), so
// nothing is ever created through a link or over a file another program
// made meanwhile. kAppend opens for writing at the end (made when missing):
// every Write goes to the end of the file as it is then, also when other
// processes append to it too, as a log file wants. The name goes through ResolvePath (path.h): "\" and "/"
// both separate, and a missing exact name is looked up without regard to
// case. A failed open leaves an object with Status kOpenFailed.
//
// After a failure every further operation does nothing until ClearError: a
// Read then fills its buffer with zero bytes and GetPos/GetSize give -1. A
// failed or short Read fills the whole buffer with zeros. Status is the
// errno-free code of FileObject; LastErrno() keeps the OS error number.

#include <cstdint>
#include <memory>
#include <string>

#include "support/file_object.h"

namespace tolkar {

class DiskFile : public FileObject {
 public:
  static constexpr uint32_t kCreate = 1;
  static constexpr uint32_t kReadWrite = 2;
  static constexpr uint32_t kReadOnly = 4;
  static constexpr uint32_t kWriteOnly = 8;
  static constexpr uint32_t kCreateNew = 0x10;
  static constexpr uint32_t kAppend = 0x20;
  static constexpr uint32_t kDenyWrite = 0x20 << 8;

  // Whether the low byte of `mode` is one of the six accesses.
  static bool ValidMode(uint32_t mode);

  DiskFile(std::string name, uint32_t mode);
  ~DiskFile() override;

  // An object whose open failed with `open_errno` (Status kOpenFailed),
  // made without touching the file system: for file hooks that decide an
  // open themselves and must fail it the way a real open fails.
  static std::unique_ptr<DiskFile> OpenFailed(std::string name, uint32_t mode, int open_errno);

  void Read(void* buf, uint32_t count) override;
  void Write(const void* buf, uint32_t count) override;
  void Seek(int32_t pos) override;
  int32_t GetPos() override;
  int32_t GetSize() override;
  void Truncate() override;
  void ClearError() override;

  // errno of the last failure, 0 when none.
  int LastErrno() const { return errno_; }

 private:
  struct NotOpened {};
  DiskFile(std::string name, uint32_t mode, NotOpened);
  void Fail(int32_t status, int err);

  int fd_ = -1;
  int errno_ = 0;
};

}  // namespace tolkar
