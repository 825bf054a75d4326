/*
 * Supplies the base behaviour of files: creation and destruction are announced through optional
 * hooks, and CopyFrom works through the virtual Read and Write. Apart from Flush, the operations
 * left to derived classes end the program here.
 */
#include "support/file_object.h"

#include <algorithm>
#include <utility>

#include "support/file_hooks.h"
#include "support/runtime.h"

namespace tolkar {

FileObject::FileObject(std::string name, uint32_t mode) : mode_(mode), name_(std::move(name)) {
  // The derived part is not built yet, so a virtual call from the hook lands in this base class.
  if (FileCreatedHook) FileCreatedHook(name_, mode_, *this);
}

FileObject::~FileObject() {
  if (FileDestroyedHook) FileDestroyedHook(*this);
}

void FileObject::CopyFrom(FileObject& source, uint32_t count) {
  unsigned char buf[1024];
  // 2500 bytes go as 1024, 1024 and 452.
  while (count > 0) {
    uint32_t n = std::min<uint32_t>(count, sizeof buf);
    source.Read(buf, n);
    Write(buf, n);
    count -= n;
  }
}

void FileObject::Read(void*, uint32_t) { RunTimeError217(); }
void FileObject::Write(const void*, uint32_t) { RunTimeError217(); }
void FileObject::Seek(int32_t) { RunTimeError217(); }
int32_t FileObject::GetPos() { RunTimeError217(); }
int32_t FileObject::GetSize() { RunTimeError217(); }
void FileObject::Flush() {}
void FileObject::Truncate() { RunTimeError217(); }
void FileObject::ClearError() { RunTimeError217(); }

}  // namespace tolkar
