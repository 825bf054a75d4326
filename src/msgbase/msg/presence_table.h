#pragma once

// Which message numbers of a *.MSG base exist: one bit per number
// 0..61439 in 7680 bytes, bit n being bit (n mod 8) of byte n div 8, plus
// the number of markings made.

#include <array>
#include <cstdint>

namespace tolkar {

class PresenceTable {
 public:
  static constexpr int32_t kNumbers = 61440;

  // Every bit clear, count 0.
  void Clear();
  // Sets bit n and counts one marking, whether or not the bit was already
  // set (two file names that give one number count twice). Numbers outside
  // 0..61439 are ignored.
  void Mark(int32_t n);
  // Clears bit n and counts one marking less; outside 0..61439 ignored.
  void Unmark(int32_t n);
  // Whether bit n is set; false outside 0..61439.
  bool Test(int32_t n) const;
  int32_t Count() const { return count_; }

 private:
  static bool InRange(int32_t n) { return n >= 0 && n < kNumbers; }
  std::array<uint8_t, kNumbers / 8> bits_{};
  int32_t count_ = 0;
};

}  // namespace tolkar
