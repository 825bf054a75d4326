// Whether a write into one entry's header would touch bytes another
// entry's header is read from.

#include "msgbase/jam/jam_header_extents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tolkar::test {
namespace {

struct Entry {
  uint32_t position;
  int64_t offset;
  uint32_t length;
};

TEST(JamHeaderExtentsTest, BytesOfAnotherEntrysHeaderAreShared) {
  // Position 0 at [1024, 1124), 1 at [1124, 1300) (touching), 2 pointing
  // into the middle of 1 at [1200, 1280), 3 sharing 0's header, 4 far
  // behind a long one.
  const std::vector<Entry> entries = {
      {0, 1024, 100}, {1, 1124, 176}, {2, 1200, 80}, {3, 1024, 100}, {4, 20000, 12364},
  };
  struct Case {
    const char* name;
    uint32_t position;
    int64_t from, to;
    bool shared;
  };
  const Case cases[] = {
      {"its own bytes, shared with a second entry of the same header", 0, 1076, 1080, true},
      {"the neighbour's last byte next to it", 1, 1124, 1128, false},
      {"into the header of an entry that points into it", 1, 1200, 1204, true},
      {"the bytes of 1 before the one pointing into it", 1, 1176, 1180, false},
      {"from the entry pointing in", 2, 1252, 1256, true},
      {"inside a long header, from afar", 0, 25000, 25004, true},
      {"the long one's own bytes", 4, 25000, 25004, false},
      {"behind every header", 4, 40000, 40004, false},
  };
  JamHeaderExtents extents;
  EXPECT_FALSE(extents.Built());
  for (const Entry& e : entries) extents.Add(e.position, e.offset, e.length);
  extents.Finish();
  ASSERT_TRUE(extents.Built());
  for (const Case& c : cases) {
    EXPECT_EQ(extents.SharedWithOther(c.position, c.from, c.to), c.shared) << c.name;
  }
  // Once entry 3 names another header and 2 none, header 0 is 0's alone
  // and 1's bytes are 1's.
  extents.Remove(3, 1024);
  extents.Remove(2, 1200);
  EXPECT_FALSE(extents.SharedWithOther(0, 1076, 1080));
  EXPECT_FALSE(extents.SharedWithOther(1, 1200, 1204));
  extents.Clear();
  EXPECT_FALSE(extents.Built());
}

}  // namespace
}  // namespace tolkar::test
