#pragma once

// Where the headers that the index entries of a JAM base name lie in its
// .JHR file, as the base reads them (the fixed header and the subfield
// bytes that are read with it), for telling whether a write in place into
// one message's header would change what another entry reads. In a sound
// base no two entries share a byte; in a damaged one an entry may point
// into the middle of another's header, or two entries at one header, and a
// write meant for one message would then change the other.
//
// The extents are taken of the entries as the base was opened; headers
// stored since lie behind all of them, each in bytes of its own. An entry
// that comes to name another header, or none, is removed.

#include <cstdint>
#include <vector>

namespace tolkar {

class JamHeaderExtents {
 public:
  // Forgets everything: not built.
  void Clear();
  // The header of the entry at `position` takes [offset, offset + length).
  void Add(uint32_t position, int64_t offset, uint32_t length);
  // All are added: ready for the questions below.
  void Finish();
  bool Built() const { return built_; }
  // The entry at `position` no longer names the header at `offset`.
  void Remove(uint32_t position, int64_t offset);
  // Whether the bytes [from, to) lie in the header of an entry other than
  // the one at `position`.
  bool SharedWithOther(uint32_t position, int64_t from, int64_t to) const;

 private:
  struct Extent {
    int64_t offset;
    int64_t end;
    uint32_t position;
  };
  static constexpr uint32_t kRemoved = 0xFFFFFFFF;

  std::vector<Extent> extents_;  // by offset once built
  int64_t longest_ = 0;
  bool built_ = false;
};

}  // namespace tolkar
