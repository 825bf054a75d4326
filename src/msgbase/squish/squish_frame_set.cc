/*
 * Finds the first frame offset at or after a given place, from the offsets the index named at
 * opening and those noted since. Observe takes the index records in order, then Finish chooses
 * where the open-time offsets live: in the index itself if they rise, otherwise sorted in a
 * temporary file or in memory. FirstAtLeast asks that form and the two placed lists and gives the
 * smallest answer. While the index is the store, BeforeIndexWrite must run ahead of a change to
 * it, until Detach makes a separate copy. A failed index read can leave the form broken, which
 * FirstAtLeast reports as an error.
 */
#include "msgbase/squish/squish_frame_set.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <queue>

#include "msgbase/squish/squish_index_file.h"
#include "msgbase/squish/squish_records.h"
#include "support/dir_ops.h"
#include "support/disk_file.h"
#include "support/file_hooks.h"

namespace tolkar {

namespace {

constexpr int64_t kRecord = static_cast<int64_t>(kSquishIndexRecordSize);
constexpr int64_t kValueSize = 4;
// Offsets moved through the temporary file at a time.
constexpr std::size_t kIoValues = 16384;
// Offsets read ahead from each run while merging.
constexpr std::size_t kMergeValues = 4096;

void InsertSorted(std::vector<uint32_t>& values, uint32_t v) {
  const auto it = std::lower_bound(values.begin(), values.end(), v);
  if (it == values.end() || *it != v) values.insert(it, v);
}

void Release(std::vector<uint32_t>& values) { std::vector<uint32_t>().swap(values); }

// Twelve digits for the low 48 bits, which is what is left of the seed after its shift by 16.
std::string Hex(uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int shift = 44; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 15];
  return out;
}

}  // namespace

SquishFrameSet::SquishFrameSet(SquishIndexFile& index) : index_(index) {}

SquishFrameSet::~SquishFrameSet() = default;

void SquishFrameSet::Clear() {
  form_ = Form::kNone;
  records_ = 0;
  rising_ = true;
  last_ = 0;
  highest_ = 0;
  Release(index_fence_);
  overlay_.clear();
  Release(memory_);
  file_.reset();
  file_first_ = 0;
  file_count_ = 0;
  Release(file_fence_);
  Release(file_block_);
  file_block_number_ = -1;
  std::vector<uint8_t>().swap(io_);
  placed_behind_.clear();
  placed_within_.clear();
}

// The number must grow from call to call. While the order holds, fence entry k is the offset of
// record k * kIndexFenceStep; one equal or lower offset, such as 900 after 900, ends the rising
// form until the next Clear.
void SquishFrameSet::Observe(uint32_t number, uint32_t ofs) {
  // A record passed over (a blank one) lies between: the offsets of the
  // index can no longer be read as rising ones.
  if (number > records_ || (number > 0 && ofs <= last_)) rising_ = false;
  records_ = number + 1;
  last_ = ofs;
  highest_ = std::max(highest_, ofs);
  if (rising_ && number % kIndexFenceStep == 0) index_fence_.push_back(ofs);
}

bool SquishFrameSet::Finish() {
  if (records_ == 0) {
    form_ = Form::kNone;
    return true;
  }
  if (rising_) {
    form_ = Form::kIndex;
    return true;
  }
  Release(index_fence_);
  if (records_ > memory_bound_) {
    bool read_failed = false;
    if (SortToFile(read_failed)) {
      form_ = Form::kFile;
      return true;
    }
    // A failed read of the index ends it here, because sorting in memory would need the same scan;
    // trouble with the temporary file alone falls through to memory.
    if (read_failed) {
      form_ = Form::kBroken;
      return false;
    }
    // Without a temporary file the offsets stay exact in memory.
  }
  if (SortInMemory()) {
    form_ = Form::kMemory;
    return true;
  }
  form_ = Form::kBroken;
  return false;
}

bool SquishFrameSet::SortInMemory() {
  Release(memory_);
  memory_.reserve(records_);
  const uint32_t records = records_;
  const bool read = index_.Scan([&](const IndexRecord& r, uint32_t number) {
    if (number < records && !IsBlankRecord(r)) memory_.push_back(r.ofs);
  });
  if (!read) {
    Release(memory_);
    return false;
  }
  std::sort(memory_.begin(), memory_.end());
  memory_.erase(std::unique(memory_.begin(), memory_.end()), memory_.end());
  return true;
}

// ---------------------------------------------------------------------------
// The temporary file

bool SquishFrameSet::OpenTemporaryFile() {
  file_.reset();
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  uint64_t seed =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      reinterpret_cast<uintptr_t>(this);
  for (int attempt = 0; attempt < 16; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const std::string name = (dir / ("tolkar-frames-" + Hex(seed >> 16) + ".tmp")).string();
    // Made only where nothing of the name is; the name goes at once, so
    // the file leaves nothing behind however the run ends.
    std::unique_ptr<FileObject> file = OpenFileHook(name, DiskFile::kCreateNew);
    if (file != nullptr && file->Status == FileObject::kOk) {
      // On a POSIX system an open file outlives its name, so the object can go on reading and
      // writing it.
      EraseFile(name);
      file_ = std::move(file);
      return true;
    }
  }
  return false;
}

// `first` counts offsets, not bytes. Seek positions are 32 bits, so the data must end by
// INT32_MAX, which leaves room for 536870911 offsets; past that the write is refused and the
// callers fall back to memory.
bool SquishFrameSet::WriteValues(int64_t first, const uint32_t* values, std::size_t n) {
  if (file_ == nullptr) return false;
  if ((first + static_cast<int64_t>(n)) * kValueSize > INT32_MAX) return false;
  io_.resize(kIoValues * kValueSize);
  file_->Seek(static_cast<int32_t>(first * kValueSize));
  for (std::size_t done = 0; done < n && file_->Status == FileObject::kOk;) {
    const std::size_t piece = std::min(n - done, kIoValues);
    for (std::size_t i = 0; i < piece; ++i)
      SquishPut32(io_.data() + i * kValueSize, values[done + i]);
    file_->Write(io_.data(), static_cast<uint32_t>(piece * kValueSize));
    done += piece;
  }
  return file_->Status == FileObject::kOk;
}

// With n = 20000 this reads 16384 and then 3616 offsets. On false `values` must not be used, since
// a piece is decoded before its status is looked at.
bool SquishFrameSet::ReadValues(int64_t first, uint32_t* values, std::size_t n) {
  if (file_ == nullptr) return false;
  if (file_->Status != FileObject::kOk) file_->ClearError();
  io_.resize(kIoValues * kValueSize);
  file_->Seek(static_cast<int32_t>(first * kValueSize));
  for (std::size_t done = 0; done < n && file_->Status == FileObject::kOk;) {
    const std::size_t piece = std::min(n - done, kIoValues);
    file_->Read(io_.data(), static_cast<uint32_t>(piece * kValueSize));
    for (std::size_t i = 0; i < piece; ++i)
      values[done + i] = SquishGet32(io_.data() + i * kValueSize);
    done += piece;
  }
  return file_->Status == FileObject::kOk;
}

void SquishFrameSet::StartFileFence() {
  Release(file_fence_);
  file_count_ = 0;
  file_block_number_ = -1;
}

// Must see the offsets in the order the file gets them, once each: file_count_ is both the running
// total and the position that decides whether a value opens a block.
void SquishFrameSet::FenceFileValue(uint32_t value) {
  if (file_count_ % kFileBlock == 0) file_fence_.push_back(value);
  ++file_count_;
}

// An external merge sort. The runs are written from the front of the file and the merged list goes
// behind them: runs {5, 9} and {5, 7} fill places 0 to 3, and 5, 7, 9 follow from place 4, which
// becomes file_first_. When the result is false, read_failed tells a failed index scan from
// trouble with the temporary file.
bool SquishFrameSet::SortToFile(bool& read_failed) {
  read_failed = false;
  if (!OpenTemporaryFile()) return false;
  const std::size_t bound = memory_bound_;

  // Runs of at most `bound` offsets, each sorted and without repeats.
  std::vector<Run> runs;
  int64_t written = 0;
  bool file_ok = true;
  {
    std::vector<uint32_t> chunk;
    chunk.reserve(std::min<std::size_t>(records_, bound));
    auto flush = [&] {
      std::sort(chunk.begin(), chunk.end());
      chunk.erase(std::unique(chunk.begin(), chunk.end()), chunk.end());
      if (file_ok) file_ok = WriteValues(written, chunk.data(), chunk.size());
      runs.push_back(Run{written, static_cast<int64_t>(chunk.size())});
      written += static_cast<int64_t>(chunk.size());
      chunk.clear();
    };
    const bool read = index_.Scan([&](const IndexRecord& r, uint32_t number) {
      if (!file_ok || number >= records_ || IsBlankRecord(r)) return;
      chunk.push_back(r.ofs);
      if (chunk.size() >= bound) flush();
    });
    if (!read) {
      read_failed = true;
      file_.reset();
      return false;
    }
    if (!chunk.empty() && file_ok) flush();
  }
  if (!file_ok) {
    file_.reset();
    return false;
  }

  // One merge of all runs behind them, each value once.
  struct Cursor {
    int64_t next = 0;  // next value index in the file to read
    int64_t end = 0;
    std::vector<uint32_t> buffer;
    std::size_t at = 0;
  };
  std::vector<Cursor> cursors(runs.size());
  using Head = std::pair<uint32_t, std::size_t>;
  std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
  // Puts the next value of run k on the heap, refilling its buffer when that is used up. A run
  // with nothing left adds no value and so drops out of the merge; false means the read failed.
  // The heap thus holds at most one value per run, and its top is the lowest not yet merged.
  auto advance = [&](std::size_t k) {
    Cursor& c = cursors[k];
    if (c.at == c.buffer.size()) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<int64_t>(kMergeValues, c.end - c.next));
      c.buffer.resize(n);
      c.at = 0;
      if (n == 0) return true;
      if (!ReadValues(c.next, c.buffer.data(), n)) return false;
      c.next += static_cast<int64_t>(n);
    }
    heads.push(Head{c.buffer[c.at++], k});
    return true;
  };
  for (std::size_t k = 0; k < runs.size(); ++k) {
    cursors[k].next = runs[k].first;
    cursors[k].end = runs[k].first + runs[k].count;
    if (!advance(k)) file_ok = false;
  }
  StartFileFence();
  std::vector<uint32_t> out;
  out.reserve(kIoValues);
  int64_t out_first = written;
  bool have_last = false;
  uint32_t last = 0;
  while (file_ok && !heads.empty()) {
    const Head head = heads.top();
    heads.pop();
    // Equal values from different runs come off the heap one after the other, so comparing with
    // the last one is enough. have_last is needed because an offset of 0 would equal the initial
    // `last`.
    if (!have_last || head.first != last) {
      out.push_back(head.first);
      FenceFileValue(head.first);
      last = head.first;
      have_last = true;
      if (out.size() == kIoValues) {
        file_ok = WriteValues(out_first, out.data(), out.size());
        out_first += static_cast<int64_t>(out.size());
        out.clear();
      }
    }
    if (file_ok) file_ok = advance(head.second);
  }
  if (file_ok && !out.empty()) file_ok = WriteValues(out_first, out.data(), out.size());
  if (!file_ok) {
    file_.reset();
    StartFileFence();
    return false;
  }
  file_first_ = written;
  return true;
}

// ---------------------------------------------------------------------------
// Lookups

const uint32_t* SquishFrameSet::Overlaid(uint32_t record) const {
  // The overlay is sorted by record number; a hit is the offset the record had before its index
  // entry was changed.
  if (overlay_.empty()) return nullptr;
  const auto it = std::lower_bound(
      overlay_.begin(), overlay_.end(), record,
      [](const std::pair<uint32_t, uint32_t>& e, uint32_t r) { return e.first < r; });
  return it != overlay_.end() && it->first == record ? &it->second : nullptr;
}

// The fence narrows the search to one block of records. Suppose a step of 4 and offsets 10, 20 and
// so on up to 80: the fence is 10, 50. For 45 the first block is searched, 20, 30 and 40 are too
// low, and the next fence entry gives 50. The fence holds copies taken at opening, so it needs no
// overlay.
SquishFrameSet::Lookup SquishFrameSet::IndexFirstAtLeast(uint32_t at, uint32_t& ofs) {
  if (at > highest_ || index_fence_.empty()) return Lookup::kNone;
  const std::size_t above = static_cast<std::size_t>(
      std::lower_bound(index_fence_.begin(), index_fence_.end(), at) - index_fence_.begin());
  // The offsets rise, so the first record's is the lowest of all.
  if (above == 0) {
    ofs = index_fence_[0];
    return Lookup::kFound;
  }
  // The answer lies behind the first record of the block below it, or is
  // the first record of the next block.
  const uint32_t first = static_cast<uint32_t>(above - 1) * kIndexFenceStep;
  const uint32_t count = std::min(kIndexFenceStep, records_ - first);
  const uint8_t* block = index_.Probe(first * kRecord, count * kSquishIndexRecordSize);
  if (block == nullptr) return Lookup::kError;
  auto value = [&](uint32_t k) {
    // A record rewritten since opening must answer with its old offset, or the block might no
    // longer rise and the halving search would go astray.
    const uint32_t* kept = Overlaid(first + k);
    return kept != nullptr ? *kept : SquishGet32(block + k * kSquishIndexRecordSize);
  };
  // Record 0 of the block is the fence entry already found to be below `at`.
  uint32_t low = 1;
  uint32_t high = count;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (value(mid) >= at) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  if (low < count) {
    ofs = value(low);
    return Lookup::kFound;
  }
  if (above < index_fence_.size()) {
    ofs = index_fence_[above];
    return Lookup::kFound;
  }
  return Lookup::kNone;
}

SquishFrameSet::Lookup SquishFrameSet::FileFirstAtLeast(uint32_t at, uint32_t& ofs) {
  if (file_fence_.empty()) return Lookup::kNone;
  const std::size_t above = static_cast<std::size_t>(
      std::lower_bound(file_fence_.begin(), file_fence_.end(), at) - file_fence_.begin());
  if (above == 0) {
    ofs = file_fence_[0];
    return Lookup::kFound;
  }
  const int64_t block = static_cast<int64_t>(above - 1);
  const int64_t first = block * kFileBlock;
  const std::size_t count =
      static_cast<std::size_t>(std::min<int64_t>(kFileBlock, file_count_ - first));
  // The block read last is kept, so lookups that fall in it again cost no read. Its number is
  // unset before reading, so that a failed read does not pass for a loaded block.
  if (file_block_number_ != block) {
    file_block_.resize(count);
    file_block_number_ = -1;
    if (!ReadValues(file_first_ + first, file_block_.data(), count)) return Lookup::kError;
    file_block_number_ = block;
  }
  const auto it = std::lower_bound(file_block_.begin() + 1, file_block_.end(), at);
  if (it != file_block_.end()) {
    ofs = *it;
    return Lookup::kFound;
  }
  if (above < file_fence_.size()) {
    ofs = file_fence_[above];
    return Lookup::kFound;
  }
  return Lookup::kNone;
}

// Offsets are 32 bits wide, so a place past UINT32_MAX has no answer; a negative one counts as 0.
// With open-time offsets 100 and 300, 200 in placed_within_ and 500 in placed_behind_, asking from
// 150 gives 200.
SquishFrameSet::Lookup SquishFrameSet::FirstAtLeast(int64_t at, uint32_t& ofs) {
  if (at < 0) at = 0;
  if (at > static_cast<int64_t>(UINT32_MAX)) return Lookup::kNone;
  const uint32_t from = static_cast<uint32_t>(at);
  bool found = false;
  uint32_t best = 0;
  auto take = [&](uint32_t v) {
    if (!found || v < best) best = v;
    found = true;
  };
  uint32_t v = 0;
  Lookup open = Lookup::kNone;
  switch (form_) {
    case Form::kNone:
      break;
    case Form::kBroken:
      return Lookup::kError;
    case Form::kIndex:
      open = IndexFirstAtLeast(from, v);
      break;
    case Form::kFile:
      open = FileFirstAtLeast(from, v);
      break;
    case Form::kMemory: {
      const auto it = std::lower_bound(memory_.begin(), memory_.end(), from);
      if (it != memory_.end()) {
        v = *it;
        open = Lookup::kFound;
      }
      break;
    }
  }
  // The placed lists are not consulted after an error: an open-time offset lower than theirs might
  // go unseen.
  if (open == Lookup::kError) return Lookup::kError;
  if (open == Lookup::kFound) take(v);
  for (const std::vector<uint32_t>* placed : {&placed_behind_, &placed_within_}) {
    const auto it = std::lower_bound(placed->begin(), placed->end(), from);
    if (it != placed->end()) take(*it);
  }
  if (!found) return Lookup::kNone;
  ofs = best;
  return Lookup::kFound;
}

std::size_t SquishFrameSet::DistinctOpenOffsets() const {
  switch (form_) {
    case Form::kIndex:
      // The offsets rise strictly, so each record names another.
      return records_;
    case Form::kMemory:
      return memory_.size();
    case Form::kFile:
      return static_cast<std::size_t>(file_count_);
    case Form::kNone:
    case Form::kBroken:
      break;
  }
  return 0;
}

// An offset noted as behind goes in without a look at the open-time ones. For the others, a lookup
// that returns the very offset shows it is known. If the lookup fails the offset is inserted, and
// a repeat does not change what FirstAtLeast finds, as it takes the minimum.
void SquishFrameSet::NotePlaced(uint32_t ofs, bool behind) {
  if (behind) {
    InsertSorted(placed_behind_, ofs);
    return;
  }
  // A frame put where the index named one already (a message stored in
  // place) adds nothing.
  uint32_t known = 0;
  Lookup open = Lookup::kNone;
  switch (form_) {
    case Form::kIndex:
      open = IndexFirstAtLeast(ofs, known);
      break;
    case Form::kFile:
      open = FileFirstAtLeast(ofs, known);
      break;
    case Form::kMemory:
      if (std::binary_search(memory_.begin(), memory_.end(), ofs)) {
        open = Lookup::kFound;
        known = ofs;
      }
      break;
    case Form::kNone:
    case Form::kBroken:
      break;
  }
  if (open == Lookup::kFound && known == ofs) return;
  InsertSorted(placed_within_, ofs);
}

bool SquishFrameSet::PlacedBehind(uint32_t ofs) const {
  return std::binary_search(placed_behind_.begin(), placed_behind_.end(), ofs);
}

// ---------------------------------------------------------------------------
// Keeping the open-time offsets while the index changes

void SquishFrameSet::BeforeIndexWrite(int32_t pos, const uint8_t* bytes) {
  // The other forms hold their own copy of the offsets and need no watching. This must run while
  // the index still has its old bytes, and `bytes` must be one whole record long.
  if (form_ != Form::kIndex || pos < 0) return;
  const int64_t p = pos;
  // The records whose offset field (their first 4 bytes) the write meets.
  for (int64_t i = std::max<int64_t>(0, p / kRecord - 1); i <= (p + kRecord - 1) / kRecord; ++i) {
    if (i >= records_) break;
    const int64_t field = i * kRecord;
    // The range of i also covers a write that does not start on a record boundary. For one at 2 *
    // kRecord, i is 1 and 2, and record 1 is passed over because its field ends before p.
    if (field >= p + kRecord || field + 4 <= p) continue;
    const uint32_t record = static_cast<uint32_t>(i);
    // The first value kept is the open-time one; a later write must not replace it.
    if (Overlaid(record) != nullptr) continue;
    IndexRecord now;
    if (!index_.Read(static_cast<int32_t>(field), now, SquishIndexFile::Access::kWalk)) {
      // What the index held there can no longer be told.
      form_ = Form::kBroken;
      return;
    }
    uint8_t before[4];
    SquishPut32(before, now.ofs);
    uint8_t after[4];
    for (int64_t b = 0; b < 4; ++b) {
      const int64_t at = field + b;
      after[b] = at >= p && at < p + kRecord ? bytes[at - p] : before[b];
    }
    // A write that leaves the offset as it was needs no entry, since the index still answers for
    // it.
    if (std::memcmp(before, after, sizeof before) == 0) continue;
    const auto it = std::lower_bound(
        overlay_.begin(), overlay_.end(), record,
        [](const std::pair<uint32_t, uint32_t>& e, uint32_t r) { return e.first < r; });
    overlay_.insert(it, {record, now.ofs});
  }
}

// After success the index can change without BeforeIndexWrite having anything to do. A failed copy
// leaves the form, fence and overlay as they were. The overlay goes only after the copy, because
// CopyOut reads through it.
bool SquishFrameSet::Detach() {
  if (form_ != Form::kIndex) return true;
  if (!CopyOut()) return false;
  Release(index_fence_);
  overlay_.clear();
  return true;
}

bool SquishFrameSet::CopyOut() {
  const uint32_t records = records_;
  // The open-time offsets in index order, which is their order.
  auto each = [&](const std::function<void(uint32_t)>& sink) {
    return index_.Scan([&](const IndexRecord& r, uint32_t number) {
      if (number >= records || IsBlankRecord(r)) return;
      const uint32_t* kept = Overlaid(number);
      sink(kept != nullptr ? *kept : r.ofs);
    });
  };
  // The offsets arrive in rising order, so they are written as they come, with no runs and no
  // merge. Should writing them fail, the scan is repeated into memory.
  if (records > memory_bound_ && OpenTemporaryFile()) {
    StartFileFence();
    std::vector<uint32_t> out;
    out.reserve(kIoValues);
    int64_t out_first = 0;
    bool file_ok = true;
    const bool read = each([&](uint32_t v) {
      if (!file_ok) return;
      out.push_back(v);
      FenceFileValue(v);
      if (out.size() == kIoValues) {
        file_ok = WriteValues(out_first, out.data(), out.size());
        out_first += static_cast<int64_t>(out.size());
        out.clear();
      }
    });
    if (read && file_ok && !out.empty()) file_ok = WriteValues(out_first, out.data(), out.size());
    if (!read) {
      file_.reset();
      StartFileFence();
      return false;
    }
    if (file_ok) {
      file_first_ = 0;
      form_ = Form::kFile;
      return true;
    }
    file_.reset();
    StartFileFence();
  }
  std::vector<uint32_t> values;
  values.reserve(records);
  // form_ changes only after the scan has succeeded, so a failed one leaves the index form in use.
  if (!each([&](uint32_t v) { values.push_back(v); })) return false;
  memory_ = std::move(values);
  form_ = Form::kMemory;
  return true;
}

}  // namespace tolkar
