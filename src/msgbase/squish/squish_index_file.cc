/*
 * Serves single-record reads, writes, removals and number searches on an index file, keeping its
 * size, two byte windows and a count of records in use in step with the disk. Reads go through
 * Fetch, which answers from a window or refills it through Fill and ReadRaw. Write patches the
 * windows after the disk has taken the bytes, while Remove empties them because everything behind
 * the record shifts. Attach must come first, and the owner then supplies the count and the rising
 * mark that let Search avoid a full scan.
 */
#include "msgbase/squish/squish_index_file.h"

#include <cstring>

namespace tolkar {

namespace {

// Signed and 64 bits wide, so adding it to an int32_t position near the top of the range cannot
// overflow.
constexpr int64_t kRecord = static_cast<int64_t>(kSquishIndexRecordSize);

}  // namespace

// Copies just the overlap of the write and the window, and never extends the window. With a window
// starting at 4092, 12 bytes written at 4086 give from = 4092 and to = 4098, so data[6..11] lands
// in bytes[0..5].
void SquishIndexFile::Window::Patch(int64_t pos, const uint8_t* data, uint32_t n) {
  if (length == 0) return;
  const int64_t from = std::max(pos, start);
  const int64_t to = std::min(pos + n, start + length);
  if (from < to) {
    std::memcpy(bytes.data() + (from - start), data + (from - pos),
                static_cast<std::size_t>(to - from));
  }
}

SquishIndexFile::SquishIndexFile() {
  // A random read of the walk takes at most a probe block and a record.
  walk_.bytes.resize(kWalkBlock);
  // Fetch rounds the start down by at most kProbeBlock - 1 bytes and Probe admits at most
  // kProbeBlock bytes, so one fill stays below two blocks. Fill does not resize, so this bound
  // must hold.
  probe_.bytes.resize(2 * kProbeBlock);
}

SquishIndexFile::~SquishIndexFile() = default;

void SquishIndexFile::Attach(std::unique_ptr<FileObject> file) {
  file_ = std::move(file);
  Forget();
  numbers_rise_ = false;
  last_number_ = 0;
  in_use_ = -1;
}

void SquishIndexFile::Release() {
  file_.reset();
  Forget();
  numbers_rise_ = false;
  in_use_ = -1;
  // Assigning a new vector gives up the scan buffer, which its users resize again. The window
  // buffers must keep their size, since Fill writes into them as they are.
  scan_block_ = std::vector<uint8_t>();
}

void SquishIndexFile::SetRecordsInUse(uint32_t records) { in_use_ = records; }

uint32_t SquishIndexFile::RecordsInUse() {
  if (in_use_ >= 0) return static_cast<uint32_t>(in_use_);
  // The division drops a partial record at the end: 30 bytes count as 2 records.
  return static_cast<uint32_t>(Size() / kRecord);
}

void SquishIndexFile::Forget() {
  size_ = -1;
  walk_.length = 0;
  probe_.length = 0;
}

// Needs an attached file; callers check file_ first.
void SquishIndexFile::ClearError() {
  if (file_->Status != FileObject::kOk) file_->ClearError();
}

int32_t SquishIndexFile::Size() {
  if (file_ == nullptr) return 0;
  ClearError();
  if (size_ < 0) {
    const int32_t size = file_->GetSize();
    if (size < 0) {
      ClearError();
      // size_ stays -1 here, so the failure is not remembered and the next call asks the file
      // again.
      return 0;
    }
    size_ = size;
  }
  return static_cast<int32_t>(size_);
}

bool SquishIndexFile::ReadRaw(int64_t pos, uint8_t* out, uint32_t n) {
  ClearError();
  file_->Seek(static_cast<int32_t>(pos));
  if (file_->Status != FileObject::kOk) return false;
  file_->Read(out, n);
  return file_->Status == FileObject::kOk;
}

bool SquishIndexFile::Fill(Window& window, int64_t start, uint32_t length) {
  // Emptied before the read, because a failed read may have overwritten part of the buffer the old
  // range described.
  window.length = 0;
  if (!ReadRaw(start, window.bytes.data(), length)) return false;
  window.start = start;
  window.length = length;
  return true;
}

const uint8_t* SquishIndexFile::Fetch(Window& window, int64_t pos, uint32_t n,
                                      bool sequential_reads) {
  if (window.Holds(pos, n)) return window.bytes.data() + (pos - window.start);
  const int64_t size = Size();
  int64_t start = pos;
  int64_t end = pos + kWalkBlock;
  // Only a walk that goes on from where its window ends reads far ahead.
  if (!sequential_reads || window.length == 0 || pos < window.start ||
      pos > window.start + window.length) {
    // The block is aligned to a multiple of 4092: pos 8196 gives start 8184 and end 12276. A walk
    // from offset 0 loads 0 to 4092 this way, then its read at 4092 meets the window's end and
    // fetches up to 65532 bytes.
    start = pos - pos % kProbeBlock;
    end = start + kProbeBlock;
  }
  // The file's end caps the read, but the requested bytes stay covered even when they cross a
  // block: pos 4086 with n = 12 moves end from 4092 to 4098.
  end = std::max(std::min(end, size), pos + n);
  if (Fill(window, start, static_cast<uint32_t>(end - start))) {
    return window.bytes.data() + (pos - start);
  }
  // What cannot be read in a piece may still be read alone.
  if (end - start > n && Fill(window, pos, n)) return window.bytes.data();
  return nullptr;
}

bool SquishIndexFile::Read(int32_t pos, IndexRecord& record, Access access) {
  if (file_ == nullptr || pos < 0) return false;
  if (pos + kRecord > Size()) return false;
  const uint8_t* raw = access == Access::kWalk ? Fetch(walk_, pos, kSquishIndexRecordSize, true)
                                               : Fetch(probe_, pos, kSquishIndexRecordSize, false);
  if (raw == nullptr) return false;
  record = IndexRecord::Decode(raw);
  return true;
}

const uint8_t* SquishIndexFile::Probe(int64_t pos, uint32_t n) {
  if (file_ == nullptr || pos < 0 || n > kProbeBlock) return nullptr;
  if (pos + n > Size()) return nullptr;
  return Fetch(probe_, pos, n, false);
}

bool SquishIndexFile::Write(int32_t pos, const IndexRecord& record) {
  if (file_ == nullptr || pos < 0) return false;
  // Whether the numbers still rise once the record is written.
  const int64_t in_use = RecordsInUse();
  // Judged before the write, because without a set count RecordsInUse() follows the file size,
  // which an append changes.
  const bool appends = pos % kRecord == 0 && pos == in_use * kRecord;
  if (numbers_rise_) {
    IndexRecord old;
    if (pos % kRecord != 0 || pos > in_use * kRecord) {
      numbers_rise_ = false;
    } else if (appends) {
      // Compared as signed numbers, the order Search uses. An equal number also ends the mark, as
      // the rise must be strict.
      if (in_use > 0 && static_cast<int32_t>(record.umsgid) <= static_cast<int32_t>(last_number_)) {
        numbers_rise_ = false;
      }
    } else if (!Read(pos, old, Access::kWalk) || old.umsgid != record.umsgid) {
      numbers_rise_ = false;
    }
  }
  uint8_t raw[kSquishIndexRecordSize];
  record.Encode(raw);
  ClearError();
  file_->Seek(pos);
  if (file_->Status == FileObject::kOk) file_->Write(raw, sizeof raw);
  if (file_->Status != FileObject::kOk) {
    // What the failed write left in the file is not known.
    Forget();
    numbers_rise_ = false;
    return false;
  }
  walk_.Patch(pos, raw, sizeof raw);
  probe_.Patch(pos, raw, sizeof raw);
  if (size_ >= 0) size_ = std::max<int64_t>(size_, pos + kRecord);
  if (appends) last_number_ = record.umsgid;
  // The records the write touched are in use now.
  if (in_use_ >= 0) in_use_ = std::max<int64_t>(in_use_, (pos + kRecord - 1) / kRecord + 1);
  return true;
}

bool SquishIndexFile::Remove(int32_t pos) {
  if (file_ == nullptr || pos < 0) return false;
  const int64_t size = Size();
  if (pos + kRecord > size) return false;
  // Searches scan from here on, until SetNumbersRise is called again.
  numbers_rise_ = false;
  walk_.length = 0;
  probe_.length = 0;
  scan_block_.resize(kWalkBlock);
  bool ok = true;
  // Moving down from the front never overwrites bytes still to be moved.
  for (int64_t from = pos + kRecord; ok && from < size;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kWalkBlock, size - from));
    ok = ReadRaw(from, scan_block_.data(), n);
    if (ok) {
      // Each block lands one record lower. Removing pos 12 from a 60-byte file moves bytes 24..59
      // to 12..47, and the cut then falls at 48.
      file_->Seek(static_cast<int32_t>(from - kRecord));
      if (file_->Status == FileObject::kOk) file_->Write(scan_block_.data(), n);
      ok = file_->Status == FileObject::kOk;
    }
    from += n;
  }
  if (ok) {
    file_->Seek(static_cast<int32_t>(size - kRecord));
    if (file_->Status == FileObject::kOk) file_->Truncate();
    ok = file_->Status == FileObject::kOk;
  }
  size_ = ok ? size - kRecord : -1;
  // The records behind pos moved down; when some could not, which are in
  // use is no longer known.
  if (!ok) {
    in_use_ = -1;
  } else if (in_use_ > 0 && pos < in_use_ * kRecord) {
    // A record removed from behind those in use leaves the count alone.
    --in_use_;
  }
  return ok;
}

// The claim is taken unchecked. If the order were wrong, Search could miss records; if last were
// too low, an append could wrongly keep the mark.
void SquishIndexFile::SetNumbersRise(bool rise, uint32_t last) {
  numbers_rise_ = rise;
  last_number_ = last;
}

bool SquishIndexFile::NumberAt(int64_t i, int32_t& number) {
  const uint8_t* raw = Probe(i * kRecord, kSquishIndexRecordSize);
  if (raw == nullptr) return false;
  number = static_cast<int32_t>(IndexRecord::Decode(raw).umsgid);
  return true;
}

bool SquishIndexFile::Search(int32_t n, bool at_least, IndexRecord& record, int32_t& pos) {
  if (file_ == nullptr) return false;
  int64_t records = Size() / kRecord;
  if (!numbers_rise_) {
    scan_block_.resize(kWalkBlock);
    for (int64_t first = 0; first < records;) {
      const int64_t in_block = std::min<int64_t>(records - first, kWalkBlock / kRecord);
      if (!ReadRaw(first * kRecord, scan_block_.data(),
                   static_cast<uint32_t>(in_block * kRecord))) {
        return false;
      }
      for (int64_t i = 0; i < in_block; ++i) {
        const IndexRecord r = IndexRecord::Decode(scan_block_.data() + i * kRecord);
        const int32_t id = static_cast<int32_t>(r.umsgid);
        if (at_least ? id >= n : id == n) {
          record = r;
          pos = static_cast<int32_t>((first + i) * kRecord);
          return true;
        }
      }
      first += in_block;
    }
    return false;
  }
  // The numbers rise, so "n or above" holds from one record on: found by
  // doubling steps from the start, then halving. Behind the records in use
  // lie blank records only, which no search matches.
  records = std::min<int64_t>(records, RecordsInUse());
  int64_t low = 0;
  int64_t high = records;
  // Tries indexes 0, 1, 3, 7 and so on; those up to 255 share the first probe block. For numbers 1
  // to 10 and n = 6, index 3 sets low to 4 and index 7 sets high to 7; halving then ends at index
  // 5.
  for (int64_t i = 0; i < records; i = 2 * i + 1) {
    int32_t id = 0;
    if (!NumberAt(i, id)) return false;
    if (id >= n) {
      high = i;
      break;
    }
    low = i + 1;
  }
  // Records before low are below n, and high is either the record count or a record at n or above.
  while (low < high) {
    const int64_t mid = low + (high - low) / 2;
    int32_t id = 0;
    if (!NumberAt(mid, id)) return false;
    if (id >= n) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  if (low >= records) return false;
  const uint8_t* raw = Probe(low * kRecord, kSquishIndexRecordSize);
  if (raw == nullptr) return false;
  const IndexRecord r = IndexRecord::Decode(raw);
  // low is the first record at or above n, so a different number there means n is absent.
  if (!at_least && static_cast<int32_t>(r.umsgid) != n) return false;
  record = r;
  pos = static_cast<int32_t>(low * kRecord);
  return true;
}

}  // namespace tolkar
