#pragma once

// The data file of a Squish base (.SQD) as the base reads and writes it:
// frames are read in large pieces and kept in a few windows, so that
// walking a base costs one read for many frames, and loading one message
// (frame header, message header, control information, body) at most one.
//
// Windows: a read that goes on from the end of a window (a walk over
// frames stored one behind the other) reads the next 64 KiB into it; a read
// elsewhere reads 8 KiB around where it starts (2 KiB before it) into the
// window used least recently: a whole typical frame and its neighbours in
// the message chain, which a store of it reads. A frame written whole
// (WriteAt with `keep`) is kept in a window too, so the next store that
// links to it finds it there. The windows hold the file's bytes as they
// are: a write that succeeds is copied into every window it overlaps, one
// that fails empties them all.
//
// The size of the file is learnt from the file once and then kept here (the
// base is locked while open, and every write goes through this object): a
// write that succeeds extends it to its end, one that fails leaves it
// unknown until the file is asked again.
//
// Every write and cut is told to the listener before it reaches the file,
// so that what the base keeps of the file's frames (its free chain) can
// follow the base's own writes.
//
// A failure affects only the operation that met it: Size, Peek, WriteAt and
// TruncateAt first clear a failure left on the file by an earlier operation,
// so that after a failed write (a full disk) the frames still read. Only
// WriteOn, which goes on with the write before it, does nothing after a
// failure.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "support/file_object.h"

namespace tolkar {

class SquishDataFile {
 public:
  static constexpr uint32_t kReadAhead = 64 * 1024;
  static constexpr uint32_t kRandomRead = 8 * 1024;
  static constexpr uint32_t kReadBehind = 2 * 1024;
  // The most one Peek may ask for.
  static constexpr uint32_t kMaxPeek = 80 * 1024;

  SquishDataFile();
  ~SquishDataFile();
  SquishDataFile(const SquishDataFile&) = delete;
  SquishDataFile& operator=(const SquishDataFile&) = delete;

  // Told where a write starts and how many bytes it covers (a cut: from
  // its place to the largest offset), before it is made.
  using WriteListener = std::function<void(int64_t pos, int64_t n)>;
  void SetWriteListener(WriteListener listener) { listener_ = std::move(listener); }

  // Takes the opened file; nothing of it is known yet.
  void Attach(std::unique_ptr<FileObject> file);
  void Release();
  FileObject* file() const { return file_.get(); }

  // Clears a failure left on the file, then gives its size; 0 without a
  // file or when the size cannot be learnt.
  int64_t Size();
  // `n` bytes (at most kMaxPeek) at pos; none when they cannot be read
  // (the read's failure is then left on the file until the next
  // operation). The pointer is good until the next operation on this
  // object.
  const uint8_t* Peek(int64_t pos, uint32_t n);
  // Clears a failure left on the file, seeks to pos and writes `n` bytes.
  // With `keep` the bytes are also kept in a window (for n up to
  // kRandomRead) unless one holds some of them already. False when the
  // write failed.
  bool WriteAt(int64_t pos, const void* data, uint32_t n, bool keep = false);
  // Cuts the file at pos, clearing a failure left on the file before and
  // after; what the windows and the size knew is forgotten. False when it
  // failed.
  bool TruncateAt(int64_t pos);
  // Writes on behind the last write; nothing when a failure is left on the
  // file. False when it failed.
  bool WriteOn(const void* data, uint32_t n);

 private:
  struct Window {
    int64_t start = 0;
    uint32_t length = 0;
    uint64_t used = 0;  // when it was last used
    std::vector<uint8_t> bytes;
    bool Holds(int64_t pos, uint32_t n) const {
      return length > 0 && pos >= start && pos + n <= start + length;
    }
  };
  static constexpr int kWindows = 3;

  Window& LeastRecent();
  bool Fill(Window& window, int64_t pos, uint32_t n);
  // Keeps the windows and the size true after a write of [pos, pos + n).
  void Wrote(int64_t pos, const void* data, uint32_t n, bool ok, bool keep);
  void Forget();

  std::unique_ptr<FileObject> file_;
  WriteListener listener_;
  int64_t size_ = -1;  // -1: not known
  int64_t write_end_ = 0;
  uint64_t clock_ = 0;
  Window windows_[kWindows];
};

}  // namespace tolkar
