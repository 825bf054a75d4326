/*
 * Serves reads of one file from a buffered window and passes writes and cuts through to the file,
 * adjusting the window and the remembered size afterwards. Fill places the window and Extend
 * lengthens it, both through ReadAt. Any failed seek, read, write or cut drops window and size
 * together.
 */
#include "msgbase/jam/jam_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolkar {

JamFile::JamFile(uint32_t capacity) : capacity_(capacity) {}

void JamFile::Reset(std::unique_ptr<FileObject> file) {
  file_ = std::move(file);
  Forget();
}

int32_t JamFile::Size() {
  if (!file_ || file_->Status != 0) return -1;
  if (size_ < 0) size_ = file_->GetSize();
  return size_;
}

void JamFile::Forget() {
  size_ = -1;
  length_ = 0;
}

bool JamFile::ReadAt(int64_t pos, uint8_t* out, uint32_t count) {
  file_->Seek(static_cast<int32_t>(pos));
  if (file_->Status == 0 && count > 0) file_->Read(out, count);
  if (file_->Status == 0) return true;
  // A read that fails may have met an end the size did not show.
  Forget();
  return false;
}

const uint8_t* JamFile::Fill(int64_t from, int64_t end) {
  // Emptied before the read, which may overwrite part of the buffer and then fail.
  length_ = 0;
  if (!file_) return nullptr;
  if (!buffer_) buffer_.reset(new uint8_t[capacity_]);
  const auto count = static_cast<uint32_t>(end - from);
  if (!ReadAt(from, buffer_.get(), count)) return nullptr;
  start_ = from;
  length_ = count;
  return buffer_.get();
}

bool JamFile::Extend(int64_t end) {
  const int64_t from = start_ + length_;
  const auto count = static_cast<uint32_t>(end - from);
  if (!ReadAt(from, buffer_.get() + length_, count)) return false;
  length_ += count;
  return true;
}

bool JamFile::WriteAt(int32_t pos, const void* data, uint32_t count) {
  file_->Seek(pos);
  if (count > 0) file_->Write(data, count);
  if (file_->Status != 0) {
    // How much of it reached the file is not known.
    Forget();
    return false;
  }
  const int64_t end = static_cast<int64_t>(pos) + count;
  // Grows only when the write passes the known end; an unknown size stays unknown.
  if (size_ >= 0) size_ = static_cast<int32_t>(std::max<int64_t>(size_, end));
  // The overlap of write and window: with the window at 100 to 150, 20 bytes written at 140 give
  // lo 140 and hi 150, so 10 bytes are copied to buffer offset 40.
  const int64_t lo = std::max<int64_t>(pos, start_);
  const int64_t hi = std::min<int64_t>(end, start_ + length_);
  if (length_ > 0 && lo < hi) {
    std::memcpy(buffer_.get() + (lo - start_), static_cast<const uint8_t*>(data) + (lo - pos),
                static_cast<std::size_t>(hi - lo));
  }
  return true;
}

bool JamFile::TruncateAt(int32_t pos) {
  file_->Seek(pos);
  if (file_->Status == 0) file_->Truncate();
  if (file_->Status != 0) {
    Forget();
    return false;
  }
  size_ = pos;
  if (length_ > 0 && start_ + length_ > pos) {
    // A window of 50 bytes from 100 keeps 20 after a cut at 120, and none after one at 100 or
    // below.
    length_ = pos > start_ ? static_cast<uint32_t>(pos - start_) : 0;
  }
  return true;
}

}  // namespace tolkar
