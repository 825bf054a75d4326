#pragma once

// The frames a Squish base knows of while it is open, for its damage
// checks: the offset of every record the index held when the base was
// opened (whatever it points at, inside the file or not), and of every
// frame placed since. Lookups answer "the lowest known offset at or above
// x", from which the checks find the frames lying inside another frame's
// area and the records that point behind the end of the data file.
//
// Nothing is kept per message in the usual case. The offsets the index held
// at open are learnt in one pass over it (Observe for each record that is
// not blank, then Finish) and kept in one of these forms:
//  - none, for an empty index or one that could not be read;
//  - the index file itself, when its offsets rise strictly in index order,
//    as in a base filled by appending: a lookup narrows the records down
//    with a fence (the offset of every 341st record, kept in memory) and
//    then reads one probe block of the index. The records of that part
//    that this session rewrites with another offset keep their old offset
//    in a small overlay (BeforeIndexWrite), and before the index is
//    compacted by a delete the offsets are copied out (Detach), so the
//    answers never change with what is written;
//  - a sorted vector of the distinct offsets, when they do not rise and
//    the index holds no more records than the memory bound;
//  - beyond the bound, a sorted file of the distinct offsets, made by an
//    external sort (runs of at most the bound, then one merge) in a
//    temporary file that has no name (made in the system's temporary
//    directory and unlinked at once), read through a window of 4 KiB with
//    a fence in memory. When no such file can be made or written, the
//    offsets are kept in memory whatever their number: the answers stay
//    exact.
// The frames placed by this session are kept in two small sorted vectors:
// those behind the data file's size at open and those within it (the
// latter only when the index did not already name them).
//
// A lookup that cannot read what it needs reports kError; so does every
// lookup once the offsets could not be learnt at all (Finish failed). The
// callers treat that as damage.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "support/file_object.h"

namespace tolkar {

class SquishIndexFile;

class SquishFrameSet {
 public:
  // Open-time offsets held in a sorted vector at most; beyond it they go
  // to a temporary file.
  static constexpr std::size_t kDefaultMemoryBound = std::size_t{1} << 20;
  // Records per fence entry over the index (one probe block of it).
  static constexpr uint32_t kIndexFenceStep = 341;
  // Offsets per block of the temporary file.
  static constexpr uint32_t kFileBlock = 1024;

  enum class Lookup { kFound, kNone, kError };
  enum class Form { kNone, kIndex, kMemory, kFile, kBroken };

  explicit SquishFrameSet(SquishIndexFile& index);
  ~SquishFrameSet();
  SquishFrameSet(const SquishFrameSet&) = delete;
  SquishFrameSet& operator=(const SquishFrameSet&) = delete;

  // The bound for the next Finish or Detach.
  void SetMemoryBound(std::size_t bound) { memory_bound_ = bound == 0 ? 1 : bound; }

  // Forgets every offset (also a temporary file) and starts learning anew.
  void Clear();
  // Learning the open-time offsets: every record of the index in order,
  // but for blank ones, which name no frame (a record passed over stops the
  // offsets from being read from the index itself).
  void Observe(uint32_t number, uint32_t ofs);
  // Ends the learning after a pass that read every record. When the
  // offsets do not rise, the index is read once more to sort them. False
  // when that read failed: every lookup then reports kError.
  bool Finish();

  // The lowest known offset at or above `at`.
  Lookup FirstAtLeast(int64_t at, uint32_t& ofs);
  // How many distinct offsets the index held at open (0 in the forms
  // kNone and kBroken).
  std::size_t DistinctOpenOffsets() const;
  // The highest offset the index held at open (0 when none was learnt).
  uint32_t HighestOpenOffset() const { return form_ == Form::kBroken ? 0 : highest_; }
  // Notes a frame this session placed at ofs; `behind` tells that ofs lies
  // at or behind the data file's size at open.
  void NotePlaced(uint32_t ofs, bool behind);
  // Whether this session placed a frame at ofs, behind that size.
  bool PlacedBehind(uint32_t ofs) const;

  // To be called before the 12 bytes at byte offset pos of the index are
  // overwritten with `bytes`: keeps the open-time offsets of the records
  // whose offset field changes.
  void BeforeIndexWrite(int32_t pos, const uint8_t* bytes);
  // To be called before records of the index move: the open-time offsets
  // stop depending on the index file. False when the index could not be
  // read for it (the form is then unchanged).
  bool Detach();

  // For tests: the form of the open-time offsets and how many of them a
  // sorted vector holds.
  Form form() const { return form_; }
  std::size_t OffsetsInMemory() const { return memory_.size(); }

 private:
  struct Run {
    int64_t first = 0;  // value index in the file
    int64_t count = 0;
  };

  Lookup IndexFirstAtLeast(uint32_t at, uint32_t& ofs);
  Lookup FileFirstAtLeast(uint32_t at, uint32_t& ofs);
  // Sorts the offsets of the index into memory_ (all of them).
  bool SortInMemory();
  // The external sort; false when the temporary file failed (the index
  // reads are reported through `read_failed`).
  bool SortToFile(bool& read_failed);
  // Writes the sorted, distinct offsets of the open-time part of the index
  // (rising, with the overlay) to memory_ or a file.
  bool CopyOut();
  bool OpenTemporaryFile();
  bool WriteValues(int64_t first, const uint32_t* values, std::size_t n);
  bool ReadValues(int64_t first, uint32_t* values, std::size_t n);
  // The open-time offset of record i of the overlay, if it is one.
  const uint32_t* Overlaid(uint32_t record) const;
  void StartFileFence();
  void FenceFileValue(uint32_t value);

  SquishIndexFile& index_;
  std::size_t memory_bound_ = kDefaultMemoryBound;
  Form form_ = Form::kNone;

  // Learning.
  uint32_t records_ = 0;
  bool rising_ = true;
  uint32_t last_ = 0;
  uint32_t highest_ = 0;

  // kIndex: the fence and the overlay (record, open-time offset), sorted by
  // record.
  std::vector<uint32_t> index_fence_;
  std::vector<std::pair<uint32_t, uint32_t>> overlay_;

  // kMemory.
  std::vector<uint32_t> memory_;

  // kFile: the sorted offsets from value `file_first_` on.
  std::unique_ptr<FileObject> file_;
  int64_t file_first_ = 0;
  int64_t file_count_ = 0;
  std::vector<uint32_t> file_fence_;
  std::vector<uint32_t> file_block_;
  int64_t file_block_number_ = -1;
  std::vector<uint8_t> io_;

  // Placed this session.
  std::vector<uint32_t> placed_behind_;
  std::vector<uint32_t> placed_within_;
};

}  // namespace tolkar
