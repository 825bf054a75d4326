// The frame offsets a Squish base keeps for its damage checks, in each of
// the forms they take (the index itself, a sorted vector, a sorted
// temporary file): every lookup must give what a plain sorted set of the
// open-time offsets and the placed frames gives, whatever is written to
// the index meanwhile.

#include "msgbase/squish/squish_frame_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "msgbase/squish/squish_index_file.h"
#include "squish_fixture.h"
#include "support/disk_file.h"
#include "testutil/byte_writer.h"
#include "testutil/fault_injection.h"

namespace tolkar::test {
namespace {

using Form = SquishFrameSet::Form;
using Lookup = SquishFrameSet::Lookup;

class SquishFrameSetTest : public SquishTest {
 protected:
  // Writes an index of one record per offset (numbers 1, 2, ...) and opens
  // it; `extra` bytes of a partial record go behind.
  void OpenIndex(const std::vector<uint32_t>& offsets, size_t extra = 0) {
    ByteWriter w;
    uint32_t number = 1;
    for (uint32_t ofs : offsets) w.U32(ofs).U32(number++).U32(0);
    w.Zeros(extra);
    WriteFileBytes(Base("I.SQI"), w.bytes());
    index_.Attach(OpenFileHook(Base("I.SQI"), DiskFile::kReadWrite));
    ASSERT_EQ(index_.file()->Status, FileObject::kOk);
  }
  // What Open does: one pass over the index, then Finish.
  bool Learn(size_t bound) {
    set_.Clear();
    set_.SetMemoryBound(bound);
    const bool read =
        index_.Scan([&](const IndexRecord& r, uint32_t n) { set_.Observe(n, r.ofs); });
    return read && set_.Finish();
  }
  // Every lookup from just below to just above each known offset agrees
  // with the reference set.
  void ExpectLookups(const std::set<uint32_t>& known) {
    std::vector<int64_t> probes = {-5, 0, 1, 255, 256, 0xFFFFFFFFll, 0x100000000ll};
    for (uint32_t v : known) {
      for (int64_t d : {-1, 0, 1}) probes.push_back(static_cast<int64_t>(v) + d);
    }
    for (int64_t at : probes) {
      SCOPED_TRACE("at " + std::to_string(at));
      uint32_t got = 0;
      const Lookup found = set_.FirstAtLeast(at, got);
      const auto it = at > 0xFFFFFFFFll
                          ? known.end()
                          : known.lower_bound(static_cast<uint32_t>(std::max<int64_t>(at, 0)));
      if (it == known.end()) {
        EXPECT_EQ(found, Lookup::kNone);
      } else {
        ASSERT_EQ(found, Lookup::kFound);
        EXPECT_EQ(got, *it);
      }
    }
  }

  SquishIndexFile index_;
  SquishFrameSet set_{index_};
};

// Offsets of many records: rising (an index filled by appending), then
// the same shuffled with repeats (an index sorted by number after a pack).
std::vector<uint32_t> Rising(size_t n) {
  std::vector<uint32_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint32_t>(256 + 300 * i + (i % 7)));
  return v;
}

std::vector<uint32_t> Shuffled(size_t n) {
  std::vector<uint32_t> v = Rising(n);
  for (size_t i = 0; i + 3 < v.size(); i += 5) std::swap(v[i], v[i + 3]);
  for (size_t i = 10; i < v.size(); i += 97) v[i] = v[i - 10];  // repeats
  v.push_back(0);            // an offset naming no frame still counts
  v.push_back(0xFFFFFFF0u);  // and so does one far behind the file
  return v;
}

TEST_F(SquishFrameSetTest, EveryFormAnswersLikeASortedSet) {
  struct Case {
    const char* name;
    std::vector<uint32_t> offsets;
    size_t bound;
    Form form;
  } cases[] = {
      {"empty index", {}, 100, Form::kNone},
      {"one record", {4096}, 100, Form::kIndex},
      {"rising, many fence blocks", Rising(2000), 100, Form::kIndex},
      {"rising, a last block of one record", Rising(SquishFrameSet::kIndexFenceStep * 3 + 1), 100,
       Form::kIndex},
      {"two records with one offset", {600, 600}, 100, Form::kMemory},
      {"shuffled, within the bound", Shuffled(2000), 5000, Form::kMemory},
      {"shuffled, beyond the bound (several runs)", Shuffled(5000), 700, Form::kFile},
      {"shuffled, beyond the bound (one value per run)", Shuffled(40), 1, Form::kFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenIndex(c.offsets, 5);
    ASSERT_TRUE(Learn(c.bound));
    EXPECT_EQ(set_.form(), c.form);
    std::set<uint32_t> known(c.offsets.begin(), c.offsets.end());
    ExpectLookups(known);

    // Frames placed this session join them; those behind the data file's
    // size at open are told apart.
    for (uint32_t placed : {300u, 12345u, 0x7FFF0000u}) {
      set_.NotePlaced(placed, placed > 0x10000000u);
      known.insert(placed);
    }
    ExpectLookups(known);
    EXPECT_TRUE(set_.PlacedBehind(0x7FFF0000u));
    EXPECT_FALSE(set_.PlacedBehind(12345u));
    EXPECT_FALSE(set_.PlacedBehind(0x7FFF0001u));
    index_.Release();
  }
}

TEST_F(SquishFrameSetTest, RewrittenAndRemovedRecordsKeepTheOpenTimeOffsets) {
  // A base stored in place keeps its offsets; one whose message moved to a
  // new frame, and one whose records moved down after a delete, still
  // know where the frames were at open.
  for (size_t bound : {size_t{100000}, size_t{50}}) {
    SCOPED_TRACE("bound " + std::to_string(bound));
    const std::vector<uint32_t> offsets = Rising(1000);
    OpenIndex(offsets);
    index_.SetNumbersRise(true, static_cast<uint32_t>(offsets.size()));
    ASSERT_TRUE(Learn(bound));
    ASSERT_EQ(set_.form(), Form::kIndex);
    std::set<uint32_t> known(offsets.begin(), offsets.end());

    auto rewrite = [&](int32_t record, uint32_t new_ofs) {
      IndexRecord r;
      ASSERT_TRUE(index_.Read(record * 12, r, SquishIndexFile::Access::kWalk));
      r.ofs = new_ofs;
      uint8_t raw[12];
      r.Encode(raw);
      set_.BeforeIndexWrite(record * 12, raw);
      ASSERT_TRUE(index_.Write(record * 12, r));
    };
    rewrite(500, 0x01000000u);  // moved behind the end
    set_.NotePlaced(0x01000000u, true);
    known.insert(0x01000000u);
    rewrite(0, offsets[0]);  // stored in place
    rewrite(999, 7);         // a record damaged in another way
    ExpectLookups(known);

    ASSERT_TRUE(set_.Detach());
    EXPECT_EQ(set_.form(), bound >= offsets.size() ? Form::kMemory : Form::kFile);
    ASSERT_TRUE(index_.Remove(12 * 10));
    ASSERT_TRUE(index_.Remove(0));
    ExpectLookups(known);
    // A second delete finds the offsets detached already.
    ASSERT_TRUE(set_.Detach());
    ExpectLookups(known);
    index_.Release();
  }
}

TEST_F(SquishFrameSetTest, FailuresOfTheIndexAndOfTheTemporaryFile) {
  // The offsets do not rise, so Finish reads the index once more. When that
  // read fails nothing can be told, and the checks must treat every frame
  // as damaged.
  {
    FaultInjector faults(kOpRead);
    OpenIndex(Shuffled(100));
    set_.Clear();
    ASSERT_TRUE(index_.Scan([&](const IndexRecord& r, uint32_t n) { set_.Observe(n, r.ofs); }));
    faults.FailFrom(faults.Count() + 1, Fault::kIoError);
    EXPECT_FALSE(set_.Finish());
    EXPECT_EQ(set_.form(), Form::kBroken);
    uint32_t got = 0;
    EXPECT_EQ(set_.FirstAtLeast(0, got), Lookup::kError);
    index_.Release();
  }
  // Beyond the bound without a temporary file, the offsets stay exact in
  // memory.
  {
    FaultInjector faults;
    faults.FailOpens("*tolkar-frames-*");
    const std::vector<uint32_t> offsets = Shuffled(500);
    OpenIndex(offsets);
    ASSERT_TRUE(Learn(10));
    EXPECT_GT(faults.RefusedOpens(), 0u);
    EXPECT_EQ(set_.form(), Form::kMemory);
    ExpectLookups(std::set<uint32_t>(offsets.begin(), offsets.end()));
    index_.Release();
  }
}

}  // namespace
}  // namespace tolkar::test
