/*
 * Keeps header byte ranges in a vector that Finish sorts by start, so Remove and SharedWithOther
 * can binary-search it; both need Finish to have run after the last Add.
 */
#include "msgbase/jam/jam_header_extents.h"

#include <algorithm>

namespace tolkar {

void JamHeaderExtents::Clear() {
  extents_.clear();
  longest_ = 0;
  built_ = false;
}

void JamHeaderExtents::Add(uint32_t position, int64_t offset, uint32_t length) {
  extents_.push_back({offset, offset + length, position});
  longest_ = std::max<int64_t>(longest_, length);
}

void JamHeaderExtents::Finish() {
  std::sort(extents_.begin(), extents_.end(),
            [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
  built_ = true;
}

void JamHeaderExtents::Remove(uint32_t position, int64_t offset) {
  auto it = std::lower_bound(extents_.begin(), extents_.end(), offset,
                             [](const Extent& e, int64_t o) { return e.offset < o; });
  // Several entries may start at the same offset, so the whole equal run is checked. Marking
  // rather than erasing keeps the sort order, and longest_ remains a valid upper bound.
  for (; it != extents_.end() && it->offset == offset; ++it) {
    if (it->position == position) it->position = kRemoved;
  }
}

bool JamHeaderExtents::SharedWithOther(uint32_t position, int64_t from, int64_t to) const {
  // Only an extent that starts less than the longest one before `to` can
  // reach into [from, to).
  auto it = std::lower_bound(extents_.begin(), extents_.end(), from - longest_,
                             [](const Extent& e, int64_t o) { return e.offset < o; });
  for (; it != extents_.end() && it->offset < to; ++it) {
    if (it->position == kRemoved || it->position == position) continue;
    // With longest_ 100 and from 500, the scan starts at offset 400; [400, 500) only touches the
    // range, [401, 501) overlaps it.
    if (it->end > from) return true;
  }
  return false;
}

}  // namespace tolkar
