/*
 * Keeps one bit per number and a running count that are not tied together: marking 5 twice and
 * unmarking it once leaves its bit clear and the count at 1.
 */
#include "msgbase/msg/presence_table.h"

namespace tolkar {

void PresenceTable::Clear() {
  bits_.fill(0);
  count_ = 0;
}

void PresenceTable::Mark(int32_t n) {
  if (!InRange(n)) return;
  bits_[static_cast<std::size_t>(n / 8)] |= static_cast<uint8_t>(1u << (n % 8));
  ++count_;
}

void PresenceTable::Unmark(int32_t n) {
  if (!InRange(n)) return;
  bits_[static_cast<std::size_t>(n / 8)] &= static_cast<uint8_t>(~(1u << (n % 8)));
  --count_;
}

bool PresenceTable::Test(int32_t n) const {
  if (!InRange(n)) return false;
  return (bits_[static_cast<std::size_t>(n / 8)] >> (n % 8)) & 1u;
}

}  // namespace tolkar
