/*
 * Serves reads of the data file from three buffers in memory and sends writes straight to the
 * file. Peek looks for a window that holds the request and otherwise refills one through Fill.
 * WriteAt and WriteOn pass their outcome to Wrote, which patches the windows and the known size,
 * or drops both through Forget. Uses of a window are stamped from a shared counter, and the lowest
 * stamp picks the one to give up.
 */
#include "msgbase/squish/squish_data_file.h"

#include <algorithm>
#include <cstring>

namespace tolkar {

SquishDataFile::SquishDataFile() {
  // The largest fill is a request of kMaxPeek with kReadBehind in front of it, 82 KiB; Fill and
  // Wrote rely on that room and do not resize.
  for (Window& w : windows_) w.bytes.resize(kReadBehind + kMaxPeek);
}

SquishDataFile::~SquishDataFile() = default;

void SquishDataFile::Attach(std::unique_ptr<FileObject> file) {
  file_ = std::move(file);
  Forget();
}

void SquishDataFile::Release() {
  file_.reset();
  Forget();
}

void SquishDataFile::Forget() {
  size_ = -1;
  for (Window& w : windows_) w.length = 0;
}

int64_t SquishDataFile::Size() {
  if (file_ == nullptr) return 0;
  if (file_->Status != FileObject::kOk) file_->ClearError();
  if (size_ < 0) {
    const int32_t size = file_->GetSize();
    if (size < 0) return 0;
    size_ = size;
  }
  return size_;
}

// A window not used yet has stamp 0 and so goes first; among equals the lower index wins. Forget
// leaves the stamps alone.
SquishDataFile::Window& SquishDataFile::LeastRecent() {
  Window* least = &windows_[0];
  for (Window& w : windows_) {
    if (w.used < least->used) least = &w;
  }
  return *least;
}

bool SquishDataFile::Fill(Window& window, int64_t pos, uint32_t n) {
  // Marked empty before the read, since one that fails halfway may have overwritten part of the
  // buffer.
  window.length = 0;
  file_->Seek(static_cast<int32_t>(pos));
  if (file_->Status != FileObject::kOk) return false;
  file_->Read(window.bytes.data(), n);
  if (file_->Status != FileObject::kOk) return false;
  window.start = pos;
  window.length = n;
  window.used = ++clock_;
  return true;
}

const uint8_t* SquishDataFile::Peek(int64_t pos, uint32_t n) {
  if (file_ == nullptr || n > kMaxPeek || pos < 0 || pos > INT32_MAX) return nullptr;
  // A failure an earlier operation left on the file (a full disk) is not
  // this read's: the bytes in the file can still be read.
  if (file_->Status != FileObject::kOk) file_->ClearError();
  Window* window = nullptr;
  bool goes_on = false;
  for (Window& w : windows_) {
    if (w.Holds(pos, n)) {
      w.used = ++clock_;
      return w.bytes.data() + (pos - w.start);
    }
    if (w.length > 0 && pos >= w.start && pos <= w.start + w.length) {
      window = &w;
      goes_on = true;
    }
  }
  if (window == nullptr) window = &LeastRecent();
  int64_t start = pos;
  int64_t end = pos + std::max(kReadAhead, n);
  if (!goes_on) {
    start = std::max<int64_t>(0, pos - kReadBehind);
    end = pos + std::max(kRandomRead - kReadBehind, n);
  }
  if (size_ < 0) {
    const int32_t size = file_->GetSize();
    if (size < 0) {
      // The failure of asking is not one of the read's.
      file_->ClearError();
    } else {
      size_ = size;
    }
  }
  if (size_ < 0) {
    start = pos;
    end = pos + n;
  } else {
    // The read ahead stops at the known end of the file, but not short of the request: with size
    // 10000, a random read of 100 bytes at 9000 covers 6952 to 10000.
    end = std::max(std::min(end, size_), pos + n);
  }
  if (Fill(*window, start, static_cast<uint32_t>(end - start))) {
    return window->bytes.data() + (pos - start);
  }
  // What cannot be read in a piece may still be read alone.
  if (start < pos || end - pos > n) {
    file_->ClearError();
    if (Fill(*window, pos, n)) return window->bytes.data();
  }
  return nullptr;
}

void SquishDataFile::Wrote(int64_t pos, const void* data, uint32_t n, bool ok, bool keep) {
  if (!ok) {
    // What the failed write left in the file is not known.
    Forget();
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  bool held = false;
  for (Window& w : windows_) {
    if (w.length == 0) continue;
    // Only the shared stretch is copied: for a window at 1000 of length 4000 and 100 bytes written
    // at 4950, that is 4950 to 5000, placed at 3950 in the buffer.
    const int64_t from = std::max(pos, w.start);
    const int64_t to = std::min(pos + n, w.start + w.length);
    if (from < to) {
      std::memcpy(w.bytes.data() + (from - w.start), bytes + (from - pos),
                  static_cast<std::size_t>(to - from));
      held = true;
    }
  }
  if (size_ >= 0) size_ = std::max(size_, pos + n);
  if (keep && !held && n > 0 && n <= kRandomRead) {
    Window& w = LeastRecent();
    std::memcpy(w.bytes.data(), bytes, n);
    w.start = pos;
    w.length = n;
    w.used = ++clock_;
  }
}

bool SquishDataFile::WriteAt(int64_t pos, const void* data, uint32_t n, bool keep) {
  if (file_ == nullptr) return false;
  if (listener_) listener_(pos, n);
  if (file_->Status != FileObject::kOk) file_->ClearError();
  file_->Seek(static_cast<int32_t>(pos));
  if (file_->Status == FileObject::kOk) file_->Write(data, n);
  const bool ok = file_->Status == FileObject::kOk;
  Wrote(pos, data, n, ok, keep);
  write_end_ = pos + n;
  return ok;
}

bool SquishDataFile::TruncateAt(int64_t pos) {
  if (file_ == nullptr || pos < 0 || pos > INT32_MAX) return false;
  // With this length, start plus length comes to INT64_MAX exactly, so a listener that adds them
  // does not overflow.
  if (listener_) listener_(pos, INT64_MAX - pos);
  if (file_->Status != FileObject::kOk) file_->ClearError();
  file_->Seek(static_cast<int32_t>(pos));
  if (file_->Status == FileObject::kOk) file_->Truncate();
  const bool ok = file_->Status == FileObject::kOk;
  if (!ok) file_->ClearError();
  Forget();
  return ok;
}

bool SquishDataFile::WriteOn(const void* data, uint32_t n) {
  if (file_ == nullptr || file_->Status != FileObject::kOk) return false;
  if (listener_) listener_(write_end_, n);
  // No seek comes before this write: it lands where the file's position stands, so no read or
  // other seek may come between it and the write it continues.
  file_->Write(data, n);
  const bool ok = file_->Status == FileObject::kOk;
  Wrote(write_end_, data, n, ok, false);
  write_end_ += n;
  return ok;
}

}  // namespace tolkar
