#pragma once

// One of the .JHR, .JDX and .JDT files of an open JAM base, as the base
// reads and writes it: reads are served from a window of consecutive bytes
// of the file, taken with one read, and writes go through this object, so
// that the window and the size kept here stay what the file holds.
//
// The size is asked of the file once (GetSize) and then kept in step with
// the writes made through WriteAt. A write or read that fails forgets it,
// as does Forget, and the next Size asks the file again. While the file is
// in its failed state Size is -1, as GetSize is.
//
// The window never holds bytes that differ from the file's: a failed read
// empties it, a write through WriteAt updates the bytes of it that it
// covers (a failed write empties it), and Forget empties it after the file
// was changed by other means. Which bytes to read is left to the caller
// (Fill, Extend); the object reads exactly what it is told, never more than
// its capacity, with one Seek and one Read. The window's memory is taken at
// the first read and kept until the object goes.

#include <cstdint>
#include <memory>

#include "support/file_object.h"

namespace tolkar {

class JamFile {
 public:
  // No file, an empty window of `capacity` bytes.
  explicit JamFile(uint32_t capacity);
  JamFile(const JamFile&) = delete;
  JamFile& operator=(const JamFile&) = delete;

  // Takes over `file` (none releases the one held); size and window are
  // forgotten.
  void Reset(std::unique_ptr<FileObject> file = nullptr);
  FileObject* get() const { return file_.get(); }
  FileObject* operator->() const { return file_.get(); }
  explicit operator bool() const { return file_ != nullptr; }

  // The file's size: -1 while the file is failed or when GetSize fails.
  int32_t Size();

  uint32_t Capacity() const { return capacity_; }
  // Whether the window holds the bytes [pos, pos + count).
  bool Holds(int64_t pos, uint32_t count) const {
    return length_ > 0 && pos >= start_ && pos + count <= start_ + length_;
  }
  // The byte at `pos` in the window; only where Holds(pos, 1) or pos is the
  // window's end.
  const uint8_t* At(int64_t pos) const { return buffer_.get() + (pos - start_); }
  // Whether `pos` lies in the window or at most Capacity bytes past its
  // end: a read there follows on from the last one.
  bool FollowsOn(int64_t pos) const {
    return length_ > 0 && pos >= start_ && pos <= start_ + length_ + capacity_;
  }

  // Makes the window the bytes [from, end) of the file (0 <= from <= end,
  // end - from <= Capacity) and returns their start. None when the seek or
  // the read fails; the window is then empty and the file's Status tells.
  const uint8_t* Fill(int64_t from, int64_t end);
  // Reads the bytes from the window's end up to `end` onto it (the window
  // not empty; at most Capacity bytes in all). False when that fails; the
  // window is then empty.
  bool Extend(int64_t end);

  // Seeks to `pos` and writes `count` bytes there (none: the seek alone).
  // True when the file's Status is still 0; the size and the window follow
  // the write.
  bool WriteAt(int32_t pos, const void* data, uint32_t count);

  // Cuts the file at `pos`. True when the file's Status is still 0; the
  // size and the window follow the cut.
  bool TruncateAt(int32_t pos);

  // The file was changed other than through WriteAt, or its size may have:
  // size and window are taken from the file again.
  void Forget();

 private:
  // Reads `count` bytes at `pos` to `out`; false, with size and window
  // forgotten, when the seek or the read fails.
  bool ReadAt(int64_t pos, uint8_t* out, uint32_t count);

  std::unique_ptr<FileObject> file_;
  uint32_t capacity_;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t start_ = 0;
  uint32_t length_ = 0;
  int32_t size_ = -1;  // -1: not known
};

}  // namespace tolkar
