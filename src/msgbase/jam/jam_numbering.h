#pragma once

// The numbers of the messages of a JAM base: the entry at index position k
// is message BaseMsgNum + k, in unsigned 32-bit arithmetic. The interface
// holds a number in a signed 32-bit field, so a number of 2^31 or more
// reads negative there, a base whose BaseMsgNum is 0 has a message
// numbered 0, and a base whose numbers pass 2^32 goes on from 0. Every
// number has a position; most lie beyond the index.
//
// The seeks of the interface look for the next (previous) existing entry
// from a position these give; the interface's numbers start at 1, so a
// seek from 1 covers the whole base, whatever its numbering.

#include <cstdint>

namespace tolkar {

struct JamNumbering {
  int32_t base_msg_num = 1;
  // Index positions there are (a cut record at the end is one).
  int64_t positions = 0;

  int32_t NumberAt(int64_t k) const {
    return static_cast<int32_t>(static_cast<uint32_t>(base_msg_num) + static_cast<uint32_t>(k));
  }
  // 0 .. 2^32 - 1.
  int64_t PositionOf(int32_t n) const {
    return static_cast<uint32_t>(static_cast<uint32_t>(n) - static_cast<uint32_t>(base_msg_num));
  }
  // Whether the numbers pass 2^32 and go on from 0.
  bool Wraps() const {
    return static_cast<uint64_t>(static_cast<uint32_t>(base_msg_num)) +
               static_cast<uint64_t>(positions) >
           0xFFFFFFFFull;
  }
  // Where a seek from number n starts looking forwards: n's position; the
  // first position for 1 and for a number below the first one of a base
  // that does not wrap; none (-1) for any other number past the last one.
  int64_t ForwardStart(int32_t n) const {
    if (n == 1) return 0;
    const int64_t k = PositionOf(n);
    if (k < positions) return k;
    return !Wraps() && static_cast<uint32_t>(n) < static_cast<uint32_t>(base_msg_num) ? 0 : -1;
  }
  // Where a seek back from number n starts looking backwards (that
  // position included): the one before n's; the last position for a number
  // past the last one of a base that does not wrap; none (-1) for the
  // first number and any other.
  int64_t BackwardStart(int32_t n) const {
    const int64_t k = PositionOf(n);
    if (k < positions) return k - 1;
    return !Wraps() && static_cast<uint32_t>(n) >= static_cast<uint32_t>(base_msg_num)
               ? positions - 1
               : -1;
  }
};

}  // namespace tolkar
