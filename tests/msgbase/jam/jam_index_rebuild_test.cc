// Rebuilding a .JDX file in place: the live records keep their order and
// move down over the deleted ones, a cut record at the end goes, and a
// read that fails in either pass leaves every live entry in the file
// exactly once. The index bytes are written from the layout (UserCRC,
// HdrOffset; HdrOffset 0xFFFFFFFF marks a deleted entry).

#include "msgbase/jam/jam_index_rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/memory_file.h"
#include "testutil/byte_writer.h"

namespace tolkar::test {
namespace {

constexpr uint32_t kDeleted = 0xFFFFFFFF;

// An in-memory index whose `fail_read`-th Read (from 1) fails as an I/O
// error; the failed file does nothing until ClearError.
class IndexFile : public MemoryFile {
 public:
  explicit IndexFile(const std::vector<uint8_t>& bytes, int fail_read = 0) : fail_read_(fail_read) {
    if (!bytes.empty()) MemoryFile::Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  void Read(void* buf, uint32_t count) override {
    if (Status != 0) return;
    if (++reads_ == fail_read_) {
      Status = kIoError;
      return;
    }
    MemoryFile::Read(buf, count);
  }
  void Write(const void* buf, uint32_t count) override {
    if (Status == 0) MemoryFile::Write(buf, count);
  }
  void Seek(int32_t pos) override {
    if (Status == 0) MemoryFile::Seek(pos);
  }
  void Truncate() override {
    if (Status == 0) MemoryFile::Truncate();
  }
  void ClearError() override { Status = 0; }

  std::vector<uint8_t> Bytes() {
    const int32_t size = MemoryFile::GetSize();
    std::vector<uint8_t> out(static_cast<std::size_t>(size));
    MemoryFile::Seek(0);
    if (size > 0) MemoryFile::Read(out.data(), static_cast<uint32_t>(size));
    return out;
  }

 private:
  int fail_read_;
  int reads_ = 0;
};

// The header offsets of an index; a record's UserCRC is its offset plus 1
// (0 for deleted ones), so that each live record is told apart.
std::vector<uint8_t> IndexBytes(const std::vector<uint32_t>& offsets, std::size_t cut_tail = 0) {
  ByteWriter w;
  for (uint32_t off : offsets) w.U32(off == kDeleted ? 0 : off + 1).U32(off);
  w.Zeros(cut_tail);
  return w.bytes();
}

std::vector<uint32_t> Offsets(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> out;
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    const uint32_t off = GetU32(bytes, at + 4);
    if (off != kDeleted) {
      EXPECT_EQ(GetU32(bytes, at), off + 1) << "record " << at / 8 << " was put together from two";
    }
    out.push_back(off);
  }
  return out;
}

std::vector<uint32_t> Live(const std::vector<uint32_t>& offsets) {
  std::vector<uint32_t> out;
  for (uint32_t off : offsets) {
    if (off != kDeleted) out.push_back(off);
  }
  return out;
}

// `n` records at offsets 1024, 1100, ...; those whose position satisfies
// `deleted` are deleted entries.
template <typename Pred>
std::vector<uint32_t> Records(uint32_t n, Pred deleted) {
  std::vector<uint32_t> out;
  for (uint32_t k = 0; k < n; ++k) out.push_back(deleted(k) ? kDeleted : 1024 + 76 * k);
  return out;
}

TEST(JamIndexRebuildTest, KeepsTheLiveRecordsInOrderAndCutsTheRest) {
  struct Case {
    const char* name;
    std::vector<uint32_t> offsets;
    std::size_t cut_tail;
  };
  const Case cases[] = {
      {"empty file", {}, 0},
      {"no deleted entry", {1024, 1100, 1176}, 0},
      {"deleted first", {kDeleted, 1100, 1176}, 0},
      {"deleted in the middle", {1024, kDeleted, kDeleted, 1252}, 0},
      {"deleted last", {1024, 1100, kDeleted}, 0},
      {"all deleted", {kDeleted, kDeleted}, 0},
      {"only a cut record", {}, 5},
      {"a cut record behind live ones", {1024, 1100}, 3},
      {"a cut record behind a deleted one", {1024, kDeleted}, 7},
      {"across blocks, every 7th deleted", Records(20000, [](uint32_t k) { return k % 7 == 3; }),
       0},
      {"the last of a block and the first of the next deleted",
       Records(16400, [](uint32_t k) { return k == 8191 || k == 8192 || k == 16383; }), 4},
      {"a whole block deleted", Records(20000, [](uint32_t k) { return k >= 8000 && k < 16500; }),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = IndexBytes(c.offsets, c.cut_tail);
    IndexFile file(before);
    const std::vector<uint32_t> live = Live(c.offsets);
    EXPECT_EQ(RebuildJamIndex(file, static_cast<int32_t>(before.size())),
              static_cast<int32_t>(live.size()));
    EXPECT_EQ(file.Status, 0);
    const std::vector<uint8_t> after = file.Bytes();
    EXPECT_EQ(after.size(), live.size() * 8);
    EXPECT_EQ(Offsets(after), live);
  }
}

TEST(JamIndexRebuildTest, AFailedReadLeavesEveryLiveEntryOnce) {
  // 20000 records are read in three blocks by each pass; the second pass
  // starts at the first deleted entry (record 5, in the first block).
  const std::vector<uint32_t> offsets =
      Records(20000, [](uint32_t k) { return k % 5 == 0 && k > 0; });
  const std::vector<uint8_t> before = IndexBytes(offsets);
  const std::vector<uint32_t> live = Live(offsets);
  struct Case {
    const char* name;
    int fail_read;
    bool unchanged;  // the first pass failed: nothing is written
  };
  const Case cases[] = {
      {"first read of the counting pass", 1, true}, {"last read of the counting pass", 3, true},
      {"first read of the moving pass", 4, false},  {"second read of the moving pass", 5, false},
      {"last read of the moving pass", 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexFile file(before, c.fail_read);
    // Every whole record still counts as an entry.
    EXPECT_EQ(RebuildJamIndex(file, static_cast<int32_t>(before.size())),
              static_cast<int32_t>(offsets.size()));
    const std::vector<uint8_t> after = file.Bytes();
    if (c.unchanged) {
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_EQ(after.size(), before.size());
    std::vector<uint32_t> kept = Live(Offsets(after));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, live);
  }
}

}  // namespace
}  // namespace tolkar::test
