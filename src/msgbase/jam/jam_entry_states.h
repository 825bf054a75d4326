#pragma once

// What an open JAM base has learnt about each index position during the
// session: whether the entry there names a message (kExists: a header that
// is not flagged deleted, or one that cannot be read, which is a damaged
// message), names none (kDeleted: the entry is 0xFFFFFFFF, or its header
// carries MSG_DELETED), or has not been looked at yet (kUnknown); and
// whether its entry was stored during the session, so that its header and
// text are read from the files as they are now rather than as they were
// opened. One byte per position, up to the highest one set; nothing is
// kept for a session that looks at nothing.

#include <cstdint>
#include <vector>

namespace tolkar {

class JamEntryStates {
 public:
  enum class Kind : uint8_t { kUnknown = 0, kExists = 1, kDeleted = 2 };

  // Nothing known; room for `positions` positions is taken at once.
  void Clear(uint32_t positions = 0);
  Kind KindAt(uint32_t k) const;
  void SetKind(uint32_t k, Kind kind);
  void MarkStored(uint32_t k);
  bool Stored(uint32_t k) const;
  // Positions whose kind is known, and those of them that exist.
  uint32_t Known() const { return known_; }
  uint32_t Existing() const { return existing_; }

 private:
  static constexpr uint8_t kKindBits = 0x03;
  static constexpr uint8_t kStoredBit = 0x04;

  uint8_t& At(uint32_t k);

  std::vector<uint8_t> bytes_;
  uint32_t known_ = 0;
  uint32_t existing_ = 0;
};

}  // namespace tolkar
