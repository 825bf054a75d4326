#pragma once

// The index positions (record numbers of the .JDX file) whose entries were
// stored during the session of an open base: one bit per position, in
// pages of 4096 positions that are made when a position in them is first
// added. A session that stores nothing holds nothing; one that stores
// entries spread over n positions holds at most n / 8 bytes and a pointer
// per 4096 positions below the highest one.

#include <cstdint>
#include <memory>
#include <vector>

namespace tolkar {

class JamStoredEntries {
 public:
  // Empty.
  void Clear();
  void Insert(uint32_t record);
  bool Contains(uint32_t record) const;
  // The entry at `record` was removed and the ones behind it moved down by
  // one: `record` leaves the set and every member above it becomes one
  // less.
  void RemoveAndClose(uint32_t record);

 private:
  static constexpr uint32_t kWordsPerPage = 64;
  static constexpr uint32_t kPageBits = kWordsPerPage * 64;

  uint64_t Word(std::size_t w) const;
  void SetWord(std::size_t w, uint64_t bits);

  std::vector<std::unique_ptr<uint64_t[]>> pages_;
};

}  // namespace tolkar
