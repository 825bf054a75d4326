// The Squish index read through its windows: single records, searches by
// unique number (by halving while the numbers rise, by a scan otherwise)
// and writes, checked against the records the test wrote.

#include "msgbase/squish/squish_index_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "squish_fixture.h"
#include "support/disk_file.h"
#include "testutil/byte_writer.h"

namespace tolkar::test {
namespace {

struct Rec {
  uint32_t ofs, umsgid, hash;
};

class SquishIndexFileTest : public SquishTest {
 protected:
  void OpenIndex(const std::vector<Rec>& records, size_t extra = 0) {
    ByteWriter w;
    for (const Rec& r : records) w.U32(r.ofs).U32(r.umsgid).U32(r.hash);
    w.Zeros(extra);
    WriteFileBytes(Base("I.SQI"), w.bytes());
    index_.Release();
    index_.Attach(OpenFileHook(Base("I.SQI"), DiskFile::kReadWrite));
    ASSERT_EQ(index_.file()->Status, FileObject::kOk);
  }
  // The first record whose number (signed) is n or above, or equal to n.
  static int64_t Expected(const std::vector<Rec>& records, int32_t n, bool at_least) {
    for (size_t i = 0; i < records.size(); ++i) {
      const int32_t id = static_cast<int32_t>(records[i].umsgid);
      if (at_least ? id >= n : id == n) return static_cast<int64_t>(i);
    }
    return -1;
  }
  void ExpectSearches(const std::vector<Rec>& records) {
    std::vector<int32_t> probes = {INT32_MIN, -1, 0, 1, INT32_MAX};
    // Around every record of a small index, around some of a large one
    // (the first and last of each block among them).
    const size_t step = records.size() > 400 ? 97 : 1;
    for (size_t i = 0; i < records.size(); ++i) {
      if (i % step != 0 && i % 341 > 1 && i % 341 < 340 && i + 1 != records.size()) continue;
      const int32_t id = static_cast<int32_t>(records[i].umsgid);
      probes.push_back(id);
      if (id > INT32_MIN) probes.push_back(id - 1);
      if (id < INT32_MAX) probes.push_back(id + 1);
    }
    for (int32_t n : probes) {
      for (bool at_least : {false, true}) {
        SCOPED_TRACE("n " + std::to_string(n) + (at_least ? " or above" : ""));
        IndexRecord got;
        int32_t pos = -1;
        const int64_t want = Expected(records, n, at_least);
        ASSERT_EQ(index_.Search(n, at_least, got, pos), want >= 0);
        if (want < 0) continue;
        EXPECT_EQ(pos, want * 12);
        EXPECT_EQ(got.umsgid, records[static_cast<size_t>(want)].umsgid);
        EXPECT_EQ(got.ofs, records[static_cast<size_t>(want)].ofs);
      }
    }
  }

  SquishIndexFile index_;
};

std::vector<Rec> Numbered(const std::vector<uint32_t>& numbers) {
  std::vector<Rec> out;
  uint32_t ofs = 256;
  for (uint32_t n : numbers) out.push_back(Rec{ofs += 100, n, n * 7});
  return out;
}

TEST_F(SquishIndexFileTest, SearchesFindTheFirstMatchingRecord) {
  std::vector<uint32_t> many;
  for (uint32_t i = 0; i < 12000; ++i) many.push_back(1 + 3 * i);
  struct Case {
    const char* name;
    std::vector<uint32_t> numbers;
    bool rise;
  } cases[] = {
      {"rising, several blocks", many, true},
      {"rising, one record", {5}, true},
      {"rising across the sign (wrapped numbers)", {0x7FFFFFF0u, 0x80000010u}, false},
      {"not rising", {9, 3, 7, 7, 0, 12, 4}, false},
      {"empty", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Rec> records = Numbered(c.numbers);
    OpenIndex(records, 7);
    index_.SetNumbersRise(c.rise, c.numbers.empty() ? 0 : c.numbers.back());
    EXPECT_EQ(index_.Size(), static_cast<int32_t>(records.size() * 12 + 7));
    ExpectSearches(records);
  }
}

TEST_F(SquishIndexFileTest, ReadsAndWritesSeeTheSameBytes) {
  std::vector<uint32_t> numbers;
  for (uint32_t i = 1; i <= 9000; ++i) numbers.push_back(i);
  std::vector<Rec> records = Numbered(numbers);
  OpenIndex(records, 5);
  index_.SetNumbersRise(true, 9000);

  // Forwards through the walk window, backwards, and jumps.
  auto expect_all = [&] {
    for (size_t i = 0; i < records.size(); i += 1 + i % 3) {
      IndexRecord r;
      ASSERT_TRUE(index_.Read(static_cast<int32_t>(i * 12), r, SquishIndexFile::Access::kWalk));
      ASSERT_EQ(r.ofs, records[i].ofs) << i;
      ASSERT_EQ(r.hash, records[i].hash) << i;
    }
    for (size_t i = records.size(); i-- > 0;) {
      IndexRecord r;
      ASSERT_TRUE(index_.Read(static_cast<int32_t>(i * 12), r, SquishIndexFile::Access::kProbe));
      ASSERT_EQ(r.umsgid, records[i].umsgid) << i;
    }
  };
  expect_all();
  IndexRecord r;
  // The partial record behind the last and anything past the file is none.
  EXPECT_FALSE(
      index_.Read(static_cast<int32_t>(records.size() * 12), r, SquishIndexFile::Access::kWalk));
  EXPECT_FALSE(index_.Read(-12, r, SquishIndexFile::Access::kWalk));
  EXPECT_FALSE(index_.Read(1 << 30, r, SquishIndexFile::Access::kProbe));

  // A record rewritten in place and one appended over the partial record
  // are read back from the windows, and the searches see them.
  IndexRecord changed;
  changed.ofs = 99999;
  changed.umsgid = 4000;
  changed.hash = 1;
  ASSERT_TRUE(index_.Write(3999 * 12, changed));
  records[3999] = Rec{99999, 4000, 1};
  IndexRecord appended;
  appended.ofs = 123456;
  appended.umsgid = 9001;
  ASSERT_TRUE(index_.Write(static_cast<int32_t>(records.size() * 12), appended));
  records.push_back(Rec{123456, 9001, 0});
  EXPECT_EQ(index_.Size(), static_cast<int32_t>(records.size() * 12));
  expect_all();
  ExpectSearches(records);

  // A record with a lower number appended: the searches scan from then on
  // and still find the first match.
  appended.umsgid = 2;
  ASSERT_TRUE(index_.Write(static_cast<int32_t>(records.size() * 12), appended));
  records.push_back(Rec{123456, 2, 0});
  ExpectSearches(records);

  // Removing records moves the rest down and shortens the file.
  ASSERT_TRUE(index_.Remove(0));
  records.erase(records.begin());
  ASSERT_TRUE(index_.Remove(static_cast<int32_t>(5000 * 12)));
  records.erase(records.begin() + 5000);
  EXPECT_EQ(index_.Size(), static_cast<int32_t>(records.size() * 12));
  EXPECT_EQ(ReadFileBytes(Base("I.SQI")).size(), records.size() * 12);
  expect_all();
  ExpectSearches(records);
}

}  // namespace
}  // namespace tolkar::test
