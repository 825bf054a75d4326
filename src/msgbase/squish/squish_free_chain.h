#pragma once

// The free chain of a Squish base as one session of the base sees it: the
// frames a walk from the base header's free_frame reaches, with their
// offsets and lengths, in chain order. It is read from the data file as far
// as the stores need it (a store that finds no frame that fits among those
// held reads on from where the last read stopped, up to the first that
// fits), so each frame is read once, and it is kept in step with the
// session's own writes: finding the first frame that fits a message is a
// lookup in memory, not a walk over frame headers.
//
// The walk. A frame is taken into the chain when the base's reader accepts
// it (a free frame that lies in the data file and runs into no frame the
// base knows of), when it links back to the frame before it, when it is not
// the first frame of the chain again, and when its frame (header and data
// area) overlaps no frame taken into the chain before it. The chain ends at
// the first frame that fails: a damaged chain ends where the damage starts
// (a link outside the file, a broken back link, a loop, frames lying over
// each other). So the frames held never overlap, and there are never more
// of them than the data file holds side by side; a walk that would hold
// more than that stops there.
//
// Keeping in step. The base tells every write it makes to the data file
// (Wrote), before it makes it:
//  - a write of exactly a frame header at a frame of the chain (a chain
//    step rewriting its links) marks that frame; the next lookup reads the
//    marked frames again, and where one no longer links as held, the chain
//    is cut there and walked on from the data file;
//  - a write into any other part of a frame of the chain ends the chain in
//    front of that frame for the rest of the session: the frame now holds
//    bytes the session wrote and is never handed out, as a walk over a
//    header written over would stop there too.
// A frame the base has unlinked to store a message in it leaves the chain
// (Take); its neighbours are read again at the next lookup. Frames the
// session appends to the chain on disk are found when the chain is read on
// behind the last frame held; where the walk stopped at damage, a lookup
// that needs more frames reads that one frame again. When free_frame no
// longer names the first frame held, the chain is read again from there.
//
// Memory: per frame held a few words (offset, length, the links among the
// frames held, its place by offset, its share of a max tree for the first
// fit); the frames held are bounded by the data file as said above.
// Nothing is written by this unit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "msgbase/squish/squish_records.h"

namespace tolkar {

class SquishFreeChain {
 public:
  // Reads the frame header at ofs and tells whether the chain may hold it:
  // a free frame that lies in the data file and runs into no known frame.
  using Reader = std::function<bool(uint32_t ofs, FrameHeader& frame)>;

  struct Frame {
    uint32_t ofs = 0;
    uint32_t length = 0;  // frame_length
    bool operator==(const Frame& o) const { return ofs == o.ofs && length == o.length; }
  };

  explicit SquishFreeChain(Reader reader) : read_frame_(std::move(reader)) {}

  // Forgets the chain (nothing is read any more) and the frames written
  // into; for a base opened or closed.
  void Clear();

  // Brings the chain up to date (`head` is the base header's free_frame,
  // `data_size` the data file's size now) and finds the first frame of the
  // chain whose frame_length is at least `length`, reading the chain on
  // from where it was left when none of the frames held fits. That frame is
  // handed back with its header as read now; false when none fits.
  bool FirstFit(uint32_t head, int64_t data_size, uint32_t length, uint32_t& ofs,
                FrameHeader& frame);
  // The frame at ofs was unlinked from the chain on disk: it leaves it.
  void Take(uint32_t ofs);
  // The base is about to write n bytes at pos of the data file (a cut of
  // the file: n reaches to its end).
  void Wrote(int64_t pos, int64_t n);

  // The chain brought up to date, in chain order (for tests).
  std::vector<Frame> Held(uint32_t head, int64_t data_size);
  // Whether the chain has been read since the last Clear (for tests).
  bool IsRead() const { return read_; }

 private:
  static constexpr int32_t kNone = -1;
  // Frames per leaf of the max tree.
  static constexpr uint32_t kBlock = 16;
  // Flags per frame.
  static constexpr uint8_t kLive = 1;     // in the chain (not taken)
  static constexpr uint8_t kPending = 2;  // its header is to be read again
  static constexpr uint8_t kGone = 4;     // taken, then given up again: in no order

  struct Entry {
    uint32_t ofs = 0;
    uint32_t length = 0;
    int32_t prev = kNone;  // the frames in the chain before and after it
    int32_t next = kNone;
  };
  // A frame found by a walk, before it is taken into the chain.
  struct Walked {
    uint32_t ofs;
    uint32_t length;
  };

  static uint64_t Extent(uint32_t length) { return kSquishFrameHeaderSize + uint64_t{length}; }
  uint64_t EndOf(const Entry& e) const { return e.ofs + Extent(e.length); }

  void Refresh(uint32_t head);
  // Reads the marked frames again, in chain order.
  void CheckPending();
  // Whether entry i reads as held: its header and its links to the frames
  // in the chain before and after it (or, for the last, to `end_next_`).
  // `header` receives what was read.
  enum class Check { kHeld, kChanged, kNextChanged };
  Check CheckEntry(int32_t i, FrameHeader& header);
  void Mark(int32_t i);
  // Walks on from end_next_ behind the last frame held, up to and with the
  // first frame whose frame_length is at least `until` (kWholeChain: to
  // the end of the chain).
  static constexpr uint64_t kWholeChain = UINT64_MAX;
  void WalkOn(int64_t data_size, uint64_t until);
  // How many of the walked frames, from the first, overlap neither a frame
  // held nor one walked before them.
  std::size_t DisjointPrefix(const std::vector<Walked>& walked) const;
  bool OverlapsHeld(uint32_t ofs, uint64_t extent) const;
  // The entry (held or taken) at exactly ofs.
  int32_t HeldAt(uint32_t ofs) const;
  void Append(const std::vector<Walked>& walked, std::size_t n);
  // The frames in the chain from entry i on leave it (taken ones stay);
  // the chain then ends at a link to `next` behind the frame before i.
  void CutAt(int32_t i, uint32_t next);
  void Unchain(int32_t i);
  bool Poisoned(uint32_t ofs) const;
  // The first position in by_offset_ whose frame starts at or above ofs.
  std::size_t LowerByOffset(uint64_t ofs) const;

  // The max tree over the lengths of the frames in the chain, one leaf per
  // kBlock entries.
  void RebuildTree();
  void UpdateBlock(std::size_t block);
  int32_t FirstAtLeast(uint32_t length) const;

  Reader read_frame_;
  bool read_ = false;
  // Every frame the chain took in since it was read, in chain order; taken
  // frames stay (not live), so that what they cover is known: a frame that
  // overlaps one of them is not taken in, but one at its very place (the
  // same frame, given up again) takes its place.
  std::vector<Entry> entries_;
  std::vector<uint8_t> flags_;
  // The entries by offset.
  std::vector<uint32_t> by_offset_;
  int32_t first_ = kNone;  // the first and last frame in the chain
  int32_t last_ = kNone;
  std::size_t live_ = 0;
  // Where the walk stopped behind the last frame held (behind nothing: the
  // head it started at); 0 when it reached a link to nothing.
  uint32_t end_next_ = 0;
  // The bytes the entries in by_offset_ cover.
  uint64_t covered_ = 0;
  std::vector<int32_t> pending_;
  // The marked frames read as held by the last update, with their headers.
  std::vector<std::pair<int32_t, FrameHeader>> checked_;
  // Frames the session wrote into, by offset: never taken in again.
  std::vector<uint32_t> poisoned_;
  std::vector<uint32_t> tree_;
  std::size_t leaves_ = 0;
};

}  // namespace tolkar
