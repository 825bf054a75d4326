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
// processes append to it too, as a log file wants. The name goes through ResolvePath (path.h): "\"
// and "/" both separate, and a missing exact name is looked up without regard to case. A failed
// open leaves an object with Status kOpenFailed.
//
// Writes and cuts are noted in the durable-write record (durable_writes.h)
// so that the application's barriers sync the file, and a file this object
// creates notes its directory; a file opened for appending (kAppend: a
// log) is not noted.
//
// kCreateNew | kUnnamed makes a new file that has no name yet (O_TMPFILE)
// in the directory of `name`: no other process can see or open it, and a
// run that stops leaves nothing of it. It keeps `name` as its Name() and
// gets a name in the directory only through LinkUnnamedFileHook
// (file_hooks.h). Where the file system cannot make such a file the open
// fails (Status kOpenFailed, LastErrno mostly EOPNOTSUPP); the caller then
// makes the file under a name of its own.
//
// The object knows its position after each operation, so a Seek to where
// the file already is and GetPos ask nothing of the system; an open asks
// for the file's state (fstat) only where the open itself could have
// opened a directory (reading only), and GetSize once per call.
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
  // With kCreateNew: a file without a name (see above).
  static constexpr uint32_t kUnnamed = 0x10000;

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
  // Whether the file was made with kUnnamed and has no name yet.
  bool Unnamed() const { return unnamed_; }
  // Gives the unnamed file the name `to`, used as it is spelled, only
  // where no entry of that name exists (dangling links included): linkat
  // through /proc/self/fd. 0 when done (the file is named then); EEXIST
  // when `to` is taken; EOPNOTSUPP when this file cannot be linked that
  // way (it is not unnamed, or /proc is not mounted); another errno when
  // the link failed. The file's Status is not changed.
  int LinkUnnamed(const std::string& to);

 private:
  struct NotOpened {};
  DiskFile(std::string name, uint32_t mode, NotOpened);
  void Fail(int32_t status, int err);
  // Notes the file in the durable-write record, once per barrier.
  void NoteWrite();

  // The position when it is known (-1: ask the system), so that seeking to
  // where the file is costs nothing.
  int64_t pos_ = -1;
  int fd_ = -1;
  int errno_ = 0;
  bool append_ = false;
  bool unnamed_ = false;
  std::string path_;           // the resolved name it was opened under
  bool noted_writes_ = false;  // writes go into the durable-write record
  bool noted_ever_ = false;
  uint64_t noted_epoch_ = 0;
};

}  // namespace tolkar
