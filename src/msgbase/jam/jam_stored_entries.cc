/*
 * Record r is bit r % 64 of word r / 64; Word and SetWord hide which pages exist, so the set
 * operations work on plain word numbers.
 */
#include "msgbase/jam/jam_stored_entries.h"

namespace tolkar {

void JamStoredEntries::Clear() { pages_.clear(); }

uint64_t JamStoredEntries::Word(std::size_t w) const {
  const std::size_t page = w / kWordsPerPage;
  if (page >= pages_.size() || !pages_[page]) return 0;
  return pages_[page][w % kWordsPerPage];
}

void JamStoredEntries::SetWord(std::size_t w, uint64_t bits) {
  const std::size_t page = w / kWordsPerPage;
  if (page >= pages_.size() || !pages_[page]) {
    // An absent page already reads as zero, so RemoveAndClose can shift empty stretches without
    // allocating.
    if (bits == 0) return;
    if (page >= pages_.size()) pages_.resize(page + 1);
    pages_[page].reset(new uint64_t[kWordsPerPage]());
  }
  pages_[page][w % kWordsPerPage] = bits;
}

void JamStoredEntries::Insert(uint32_t record) {
  SetWord(record / 64, Word(record / 64) | (uint64_t{1} << (record % 64)));
}

bool JamStoredEntries::Contains(uint32_t record) const {
  return ((Word(record / 64) >> (record % 64)) & 1) != 0;
}

void JamStoredEntries::RemoveAndClose(uint32_t record) {
  const std::size_t first = record / 64;
  const std::size_t words = pages_.size() * kWordsPerPage;
  // Ascending order matters: the carry needs word w + 1 before its own shift. Removing 3 from {3,
  // 64, 70} gives {63, 69}, 64 crossing into word 0.
  for (std::size_t w = first; w < words; ++w) {
    const uint64_t bits = Word(w);
    // The lowest bit of the next word comes down into the top of this one.
    const uint64_t carry = w + 1 < words ? (Word(w + 1) & 1) << 63 : 0;
    uint64_t moved;
    if (w == first) {
      const unsigned b = record % 64;
      const uint64_t below = b == 0 ? 0 : bits & ((uint64_t{1} << b) - 1);
      // For b == 63 nothing lies above, and a shift by 64 would be undefined.
      const uint64_t above = b == 63 ? 0 : (bits >> (b + 1)) << b;
      moved = below | above;
    } else {
      moved = bits >> 1;
    }
    SetWord(w, moved | carry);
  }
}

}  // namespace tolkar
