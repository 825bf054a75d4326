// The set of index positions stored during a session: insertions and the
// closing of the gap a deleted entry leaves, checked against an ordinary
// ordered set, across word (64) and page (4096) boundaries.

#include "msgbase/jam/jam_stored_entries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace tolkar::test {
namespace {

// The set as the base kept it before: a deletion at d keeps the members
// below d and moves those above it down by one.
std::set<uint32_t> CloseGap(const std::set<uint32_t>& in, uint32_t d) {
  std::set<uint32_t> out;
  for (uint32_t p : in) {
    if (p < d) out.insert(p);
    if (p > d) out.insert(p - 1);
  }
  return out;
}

void ExpectSame(const JamStoredEntries& set, const std::set<uint32_t>& model, uint32_t upto) {
  for (uint32_t p = 0; p < upto; ++p) {
    ASSERT_EQ(set.Contains(p), model.count(p) != 0) << "position " << p;
  }
}

struct GapCase {
  const char* name;
  std::vector<uint32_t> members;
  uint32_t deleted;
};

TEST(JamStoredEntriesTest, ClosingTheGapMovesEveryMemberAboveItDownByOne) {
  const GapCase cases[] = {
      {"empty set", {}, 10},
      {"the deleted one itself", {5}, 5},
      {"only members below", {1, 2, 3}, 9},
      {"bit 0 of a word", {0, 1, 64, 65}, 0},
      {"bit 63 of a word", {62, 63, 64, 127}, 63},
      {"across a word", {63, 64, 128, 129}, 10},
      {"across a page", {4095, 4096, 4097, 8191, 8192}, 4000},
      {"at a page's first position", {4095, 4096, 4097}, 4096},
      {"a later page only", {9000, 20000}, 100},
      {"beyond every member", {3, 70}, 100000},
      {"pages with a gap between", {10, 50000}, 20},
  };
  for (const GapCase& c : cases) {
    SCOPED_TRACE(c.name);
    JamStoredEntries set;
    std::set<uint32_t> model;
    for (uint32_t p : c.members) {
      set.Insert(p);
      model.insert(p);
    }
    set.RemoveAndClose(c.deleted);
    model = CloseGap(model, c.deleted);
    ExpectSame(set, model, 60000);
  }
}

TEST(JamStoredEntriesTest, FollowsAnOrderedSetThroughMixedOperations) {
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> position(0, 12000);
  std::uniform_int_distribution<int> op(0, 9);
  JamStoredEntries set;
  std::set<uint32_t> model;
  for (int step = 0; step < 3000; ++step) {
    const uint32_t p = position(random);
    if (op(random) == 0) {
      set.RemoveAndClose(p);
      model = CloseGap(model, p);
    } else {
      set.Insert(p);
      model.insert(p);
    }
  }
  ExpectSame(set, model, 12100);
  set.Clear();
  ExpectSame(set, {}, 12100);
}

}  // namespace
}  // namespace tolkar::test
