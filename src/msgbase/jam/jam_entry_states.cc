/*
 * Keeps one byte per index position, the kind in its low two bits and the stored mark in the next,
 * with running counts beside it. Reads past the end of the array answer unknown or not stored
 * without growing it.
 */
#include "msgbase/jam/jam_entry_states.h"

#include <algorithm>

namespace tolkar {

void JamEntryStates::Clear(uint32_t positions) {
  bytes_.assign(positions, 0);
  known_ = 0;
  existing_ = 0;
}

uint8_t& JamEntryStates::At(uint32_t k) {
  // At least doubles, so ascending positions rarely reallocate: 10 bytes and k = 10 give 20.
  if (k >= bytes_.size())
    bytes_.resize(std::max<std::size_t>(k + std::size_t{1}, 2 * bytes_.size()), 0);
  return bytes_[k];
}

JamEntryStates::Kind JamEntryStates::KindAt(uint32_t k) const {
  if (k >= bytes_.size()) return Kind::kUnknown;
  return static_cast<Kind>(bytes_[k] & kKindBits);
}

void JamEntryStates::SetKind(uint32_t k, Kind kind) {
  const Kind was = KindAt(k);
  if (was == kind) return;
  if (was == Kind::kUnknown) ++known_;
  if (kind == Kind::kUnknown) --known_;
  if (was == Kind::kExists) --existing_;
  if (kind == Kind::kExists) ++existing_;
  uint8_t& b = At(k);
  // Replaces the kind bits alone, so a stored mark survives.
  b = static_cast<uint8_t>((b & ~kKindBits) | static_cast<uint8_t>(kind));
}

void JamEntryStates::MarkStored(uint32_t k) { At(k) |= kStoredBit; }

bool JamEntryStates::Stored(uint32_t k) const {
  return k < bytes_.size() && (bytes_[k] & kStoredBit) != 0;
}

}  // namespace tolkar
