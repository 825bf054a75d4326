// Message numbers of a JAM base in unsigned 32-bit arithmetic, and where the
// seeks start, for numberings from 0, 1, 5, around 2^31 and past 2^32.

#include "msgbase/jam/jam_numbering.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tolkar::test {
namespace {

// The bits are kept and only the type changes, so the tables can give numbers from 2^31 up as
// plain hex: 0x80000000 becomes the lowest int32_t.
int32_t N(uint32_t u) { return static_cast<int32_t>(u); }

TEST(JamNumberingTest, NumbersArePositionsFromBaseMsgNum) {
  struct Case {
    uint32_t base;
    int64_t k;
    uint32_t number;
  };
  const Case cases[] = {
      {1, 0, 1},
      {0, 0, 0},
      {5, 7, 12},
      {0x7FFFFFFF, 1, 0x80000000},
      {0x80000000, 3, 0x80000003},
      {0xFFFFFFFE, 3, 1},
  };
  // Both directions wrap at 2^32: 0xFFFFFFFE + 3 gives 1, and 1 - 0xFFFFFFFE gives 3 again.
  for (const Case& c : cases) {
    const JamNumbering numbering{N(c.base), 10};
    EXPECT_EQ(numbering.NumberAt(c.k), N(c.number)) << c.base << "+" << c.k;
    EXPECT_EQ(numbering.PositionOf(N(c.number)), c.k) << c.base << "+" << c.k;
  }
}

TEST(JamNumberingTest, WhereTheSeeksStart) {
  struct Case {
    const char* name;
    uint32_t base;
    int64_t positions;
    uint32_t n;
    int64_t forward;
    int64_t backward;
  };
  // A start of -1 means that no position qualifies. With base 0xFFFFFFFE the five positions carry
  // 0xFFFFFFFE, 0xFFFFFFFF, 0, 1 and 2. The number 2 stands at position 4, so the seeks start at 4
  // and 3. The number 1 stands at position 3 and its backward start is 2, but its forward start is
  // 0, as in every row that asks for 1: that seek begins at the first message wherever 1 itself
  // stands.
  const Case cases[] = {
      {"the first number", 5, 4, 5, 0, -1},
      {"a middle number", 5, 4, 7, 2, 1},
      {"the last number", 5, 4, 8, 3, 2},
      {"one past the last", 5, 4, 9, -1, 3},
      {"far past the last", 5, 4, 1000, -1, 3},
      {"below the first", 5, 4, 2, 0, -1},
      {"1, below the first", 5, 4, 1, 0, -1},
      {"1 where it is the second number", 0, 4, 1, 0, 0},
      {"0 where it is the first number", 0, 4, 0, 0, -1},
      {"1 in an empty base", 1, 0, 1, 0, -1},
      {"from 2^31, a number above it", 0x80000000u, 4, 0x80000002u, 2, 1},
      {"from 2^31, 1", 0x80000000u, 4, 1, 0, -1},
      {"from 2^31, past the last", 0x80000000u, 4, 0x80000004u, -1, 3},
      {"wrapping: a number after 0", 0xFFFFFFFEu, 5, 1, 0, 2},
      {"wrapping: 2", 0xFFFFFFFEu, 5, 2, 4, 3},
      {"wrapping: past the last", 0xFFFFFFFEu, 5, 3, -1, -1},
      {"wrapping: before the first", 0xFFFFFFFEu, 5, 0xFFFFFFF0u, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JamNumbering numbering{N(c.base), c.positions};
    EXPECT_EQ(numbering.ForwardStart(N(c.n)), c.forward);
    EXPECT_EQ(numbering.BackwardStart(N(c.n)), c.backward);
  }
}

}  // namespace
}  // namespace tolkar::test
