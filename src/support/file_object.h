#pragma once

// The abstract file of the file layer. Message-base code never constructs a
// concrete file: it asks the file hooks (file_hooks.h) for one, so tests can
// put fault-injecting files behind every read and write.
//
// Failures are reported through Status, never thrown. The virtual operations
// keep their fixed slot order. Slots 2..6, 8 and 9 are left to the derived
// classes: called on a class that does not provide them they stop the
// program with run-time error 217.

#include <cstdint>
#include <string>

namespace tolkar {

class FileObject {
 public:
  // Status codes of a disk file.
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kIoError = -1;     // the OS refused the operation
  static constexpr int32_t kOpenFailed = -2;  // cannot be opened or created
  static constexpr int32_t kShortRead = -3;   // read at or past the end
  static constexpr int32_t kShortWrite = -4;  // disk full

  // Stores the name and mode, then calls FileCreatedHook.
  FileObject(std::string name, uint32_t mode);
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  // Slot 0 (Done): calls FileDestroyedHook first.
  virtual ~FileObject();
  // Slot 1: moves `count` bytes from the source's position to this file's
  // position in pieces of at most 1024 bytes; neither Status is looked at.
  virtual void CopyFrom(FileObject& source, uint32_t count);
  // Slot 2: reads `count` bytes at the position.
  virtual void Read(void* buf, uint32_t count);
  // Slot 3: writes `count` bytes at the position.
  virtual void Write(const void* buf, uint32_t count);
  // Slot 4.
  virtual void Seek(int32_t pos);
  // Slot 5: -1 for a failed disk file.
  virtual int32_t GetPos();
  // Slot 6: -1 for a failed disk file.
  virtual int32_t GetSize();
  // Slot 7: nothing is buffered.
  virtual void Flush();
  // Slot 8: cuts the file at the position.
  virtual void Truncate();
  // Slot 9: clears the failure state. Run-time error 217 unless provided.
  virtual void ClearError();

  const std::string& Name() const { return name_; }
  uint32_t Mode() const { return mode_; }

  int32_t Status = kOk;

 private:
  uint32_t mode_;
  std::string name_;
};

}  // namespace tolkar
