#pragma once

// Fault injection behind the file hooks. While a FaultInjector is alive,
// every file opened through OpenFileHook is the real file wrapped in a
// FaultyFile, which passes each operation on and counts it. Armed, the
// injector makes the k-th counted operation (over all files opened while it
// is installed) fail, as a full disk or as an I/O error, with the sticky
// failure of a disk file: the failed file does nothing more until
// ClearError. It can also make the opens of names matching a pattern fail,
// and lock attempts on them find the lock held. Publishing a file under a
// new name (LinkFileHook, LinkUnnamedFileHook) counts as an operation of its
// own kind and fails like a write; so does a sync of the durable-write
// barriers (SyncFileHook), which then returns ENOSPC (disk full) or EIO.
//
// Typical use: run once counting only, read Count(), then run again once per
// k in 1..Count() with FailAt(k, ...) and check that every run ends sanely.
//
// Install the file hooks (InstallFileHooks) before making an injector: the
// real files come from the OpenFileHook it finds. The destructor puts that
// hook back. Injectors nest; the innermost one wraps the files of the outer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/file_object.h"

namespace tolkar::test {

// Kinds of counted operations; a bit set of them selects what counts.
enum FileOp : unsigned {
  kOpRead = 1,
  kOpWrite = 2,
  kOpSeek = 4,
  kOpTruncate = 8,
  kOpLink = 16,  // LinkFileHook, LinkUnnamedFileHook: a new file published
  kOpSync = 32,  // SyncFileHook: a barrier making writes durable
  kOpAll = 63,
};

enum class Fault {
  kDiskFull,  // a Write writes nothing or only part of its bytes; Status -4
  kIoError,   // the operation is refused; Status -1
  // The process is killed with SIGKILL at the operation (for a Write after
  // `bytes_written` bytes of it have reached the file), as a run that is
  // stopped from outside. For tests that run the work in a child process.
  kKill,
};

// Which opens FailOpens makes fail.
enum class OpenFailure {
  kAnyMode,      // every open of a matching name
  kCreatesOnly,  // only the creating modes (kCreate and kCreateNew)
};

struct FaultState;

// A FileObject that passes every operation to the file it wraps, counting
// the counted kinds, and fails the one the injector is armed for. A Read,
// Write, Seek or Truncate of a file that has failed does nothing (a Read
// fills its buffer with zero bytes; GetPos and GetSize give -1) until
// ClearError. Zero-length reads and writes are not counted.
class FaultyFile : public FileObject {
 public:
  // `inner` is none for an open the injector refused (Status -2).
  FaultyFile(std::string name, uint32_t mode, std::unique_ptr<FileObject> inner,
             std::shared_ptr<FaultState> state);
  ~FaultyFile() override;

  void Read(void* buf, uint32_t count) override;
  void Write(const void* buf, uint32_t count) override;
  void Seek(int32_t pos) override;
  int32_t GetPos() override;
  int32_t GetSize() override;
  void Flush() override;
  void Truncate() override;
  void ClearError() override;

  FileObject* inner() { return inner_.get(); }

 private:
  // Counts the operation; true when it is the one to fail.
  bool Counted(FileOp op);
  void TakeInnerStatus();

  std::unique_ptr<FileObject> inner_;
  std::shared_ptr<FaultState> state_;
};

class FaultInjector {
 public:
  // Installs the wrapping OpenFileHook, counting the kinds in `counted`
  // and armed for nothing.
  explicit FaultInjector(unsigned counted = kOpAll);
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // Chooses which kinds count from now on.
  void SetCounted(unsigned counted);

  // The k-th counted operation (from 1, counted since construction or the
  // last ResetCount) fails with `fault`. For kDiskFull on a Write,
  // `bytes_written` bytes are written first (fewer than asked); on the
  // other kinds a kDiskFull fails as an I/O error. Only that one operation
  // fails; other files go on working.
  void FailAt(uint64_t k, Fault fault, uint32_t bytes_written = 0);
  // Like FailAt, but every counted operation from the k-th on fails, on
  // every file, as a disk that stays full.
  void FailFrom(uint64_t k, Fault fault, uint32_t bytes_written = 0);
  // Disarms: counting only.
  void CountOnly();
  // Sets the count back to 0 (the armed k then counts from here).
  void ResetCount();

  // Opens of names that match `pattern` ("*" and "?", without regard to
  // case, against the whole name with "/" separators) fail: the hook
  // returns a file with Status -2 and the real file is not touched.
  void FailOpens(const std::string& pattern, OpenFailure which = OpenFailure::kAnyMode);
  void ClearOpenFailures();
  // Lock attempts on names that match `pattern` (as for FailOpens) find the
  // lock held by another process (EAGAIN); nothing is locked.
  void FailLocks(const std::string& pattern);

  // Counted operations so far (of the selected kinds).
  uint64_t Count() const;
  // Operations of one kind so far, whether selected or not.
  uint64_t CountOf(FileOp op) const;
  // Whether an armed fault has hit, how often, and the name of the file it
  // hit first.
  bool Fired() const;
  uint64_t FiredCount() const;
  std::string FiredName() const;
  // Opens refused by FailOpens.
  uint64_t RefusedOpens() const;
  // Lock attempts made through the hook, refused ones included.
  uint64_t LockAttempts() const;
  // Names of every file opened through the hook while installed, in order.
  std::vector<std::string> OpenedNames() const;

 private:
  std::shared_ptr<FaultState> state_;
  struct SavedHook;
  std::unique_ptr<SavedHook> saved_;
};

}  // namespace tolkar::test
