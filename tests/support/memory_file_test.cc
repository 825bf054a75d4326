/*
 * Checks a file kept in memory as a list of blocks: its position, size and contents as a caller
 * sees them, and the block lengths beneath. Writes add or replace blocks at the tail, truncation
 * drops or shortens them, and reads have to join the pieces again. Contents are therefore compared
 * with a plain string built alongside, while BlockLengths pins the layout.
 */
#include "support/memory_file.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace tolkar {
namespace {

// Moves the position: it rewinds first and leaves the file at its end, so a test that goes on
// writing must seek again.
std::string ReadAll(MemoryFile& f) {
  std::string out(static_cast<std::size_t>(f.GetSize()), '\0');
  f.Seek(0);
  f.Read(out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  // The period of 23 does not divide the block size of 8192, so bytes taken from the wrong block
  // or offset do not match by chance. A shorter pattern is also a prefix of a longer one.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST(MemoryFileTest, NewFileIsEmpty) {
  MemoryFile f;
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(f.GetPos(), 0);
  char buf[10];
  std::fill(std::begin(buf), std::end(buf), 'z');
  f.Read(buf, sizeof buf);
  EXPECT_EQ(f.GetPos(), 0);
  EXPECT_EQ(std::string(buf, 10), std::string(10, 'z'));  // left as it was
  EXPECT_EQ(f.Status, 0);
  // An empty file still has one block, of length 0, and truncating to nothing returns to the same
  // state.
  EXPECT_EQ(f.BlockLengths(), std::vector<uint32_t>{0});
}

TEST(MemoryFileTest, WriteSeekRead) {
  MemoryFile f;
  f.Write("hello", 5);
  EXPECT_EQ(f.GetSize(), 5);
  EXPECT_EQ(f.GetPos(), 5);
  f.Seek(0);
  char buf[5];
  f.Read(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  f.Seek(1);
  f.Write("EL", 2);
  EXPECT_EQ(ReadAll(f), "hELlo");
  EXPECT_EQ(f.GetSize(), 5);
}

TEST(MemoryFileTest, ReadStopsAtTheEnd) {
  MemoryFile f;
  f.Write("abc", 3);
  f.Seek(1);
  char buf[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  f.Read(buf, 6);
  EXPECT_EQ(std::string(buf, 6), "bcxxxx");
  EXPECT_EQ(f.GetPos(), 3);
  f.Seek(100);  // past the end: a read gives nothing
  f.Read(buf, 2);
  EXPECT_EQ(f.GetPos(), 100);
  // Seeking past the end does not change the size by itself; only a write there does.
  EXPECT_EQ(f.GetSize(), 3);
}

TEST(MemoryFileTest, WritePastTheEndGrows) {
  MemoryFile f;
  f.Seek(10);
  f.Write("x", 1);
  EXPECT_EQ(f.GetSize(), 11);
  EXPECT_EQ(f.GetPos(), 11);
  char c = 0;
  f.Seek(10);
  f.Read(&c, 1);
  EXPECT_EQ(c, 'x');
}

TEST(MemoryFileTest, TruncateCutsAtThePosition) {
  MemoryFile f;
  f.Write("abcde", 5);
  f.Seek(3);
  f.Truncate();
  EXPECT_EQ(f.GetSize(), 3);
  EXPECT_EQ(ReadAll(f), "abc");
  f.Seek(0);
  f.Truncate();
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(f.BlockLengths(), std::vector<uint32_t>{0});
}

// Traced for writes of 3 and 5: the last block (3) is shorter than the growth (5), so it becomes a
// block of 5 that keeps the old 3 bytes and takes 2 new ones, and the other 3 go into a new block.
// For 100 and 8192, the enlarged block takes 8092 bytes and 100 are left over.
TEST(MemoryFileTest, BlockRule) {
  struct Case {
    std::vector<uint32_t> writes;  // sizes written one after the other
    std::vector<uint32_t> blocks;
  } cases[] = {
      {{20000}, {8192, 8192, 3616}},
      {{8192}, {8192}},
      {{8193}, {8192, 1}},
      // The last block is not shorter than the growth: a new block.
      {{3, 3}, {3, 3}},
      {{3, 2}, {3, 2}},
      // It is shorter: replaced by one of the length of the growth, which
      // takes only part of it; the rest goes into a new block.
      {{3, 5}, {5, 3}},
      {{100, 8192}, {8192, 100}},
  };
  for (const Case& c : cases) {
    MemoryFile f;
    std::string all;
    for (uint32_t n : c.writes) {
      // Cuts the next n bytes out of one continuous pattern, so the joined writes equal a single
      // long pattern.
      const std::string part = Pattern(n + all.size()).substr(all.size());
      f.Write(part.data(), n);
      all += part;
    }
    EXPECT_EQ(f.BlockLengths(), c.blocks);
    EXPECT_EQ(ReadAll(f), all);
  }
}

TEST(MemoryFileTest, ShrinkingDropsAndCutsTailBlocks) {
  MemoryFile f;
  const std::string data = Pattern(20000);
  f.Write(data.data(), 20000);
  // 9000 lies 808 bytes into the second block, so the third is dropped and the second cut to 808.
  f.Seek(9000);
  f.Truncate();
  EXPECT_EQ(f.BlockLengths(), (std::vector<uint32_t>{8192, 808}));
  EXPECT_EQ(ReadAll(f), data.substr(0, 9000));
  // A cut exactly on the border keeps the second block with length 0 instead of removing it.
  f.Seek(8192);
  f.Truncate();
  EXPECT_EQ(f.BlockLengths(), (std::vector<uint32_t>{8192, 0}));
  // Growing again fills the emptied block first.
  f.Seek(8192);
  f.Write("xyz", 3);
  EXPECT_EQ(f.BlockLengths(), (std::vector<uint32_t>{8192, 3}));
  EXPECT_EQ(ReadAll(f), data.substr(0, 8192) + "xyz");
}

TEST(MemoryFileTest, ReadsAndWritesCrossBlocks) {
  MemoryFile f;
  // Line by line, as a text is built: many small blocks.
  std::string all;
  for (int i = 0; i < 500; ++i) {
    std::string line = "line " + std::to_string(i) + "\r";
    f.Write(line.data(), static_cast<uint32_t>(line.size()));
    all += line;
  }
  EXPECT_GT(f.BlockLengths().size(), 100u);
  const std::vector<uint32_t> lengths = f.BlockLengths();
  EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), 0u), all.size());
  for (uint32_t len : lengths) EXPECT_LE(len, MemoryFile::kMaxBlock);
  // A write over many block boundaries, then reads from every offset.
  f.Seek(37);
  f.Write(std::string(200, '#').data(), 200);
  all.replace(37, 200, std::string(200, '#'));
  EXPECT_EQ(ReadAll(f), all);
  // The overwritten range covers offsets 37 to 236, so these offsets sit on both sides of each of
  // its edges, plus the start and the last byte.
  for (uint32_t at : {0u, 5u, 36u, 37u, 236u, 237u, static_cast<uint32_t>(all.size() - 1)}) {
    char buf[16] = {};
    f.Seek(static_cast<int32_t>(at));
    f.Read(buf, sizeof buf);
    // Near the end substr returns fewer than 16 bytes, and only those are compared.
    const std::string want = all.substr(at, sizeof buf);
    EXPECT_EQ(std::string(buf, want.size()), want) << at;
  }
}

TEST(MemoryFileTest, CopyFromGrowsThenCopies) {
  MemoryFile src;
  const std::string data = Pattern(3000);
  src.Write(data.data(), 3000);
  // A position other than 0 shows that the copy starts where the source stands: 100 + 2500 leaves
  // it at 2600, and the target ends at 4 + 2500.
  src.Seek(100);
  MemoryFile dst;
  dst.Write("head", 4);
  dst.CopyFrom(src, 2500);
  EXPECT_EQ(dst.GetSize(), 2504);
  EXPECT_EQ(src.GetPos(), 2600);
  EXPECT_EQ(dst.GetPos(), 2504);
  EXPECT_EQ(ReadAll(dst), "head" + data.substr(100, 2500));
}

TEST(MemoryFileTest, PositionsBeyondTheSignedRangeDoNothing) {
  MemoryFile f;
  f.Write("abc", 3);
  f.Seek(-1);
  f.Write("x", 1);  // would wrap or grow to 4 GB: not carried out
  EXPECT_EQ(f.GetSize(), 3);
  // The largest signed position: two more bytes would put the end above what a signed 32-bit size
  // can hold.
  f.Seek(0x7FFFFFFF);
  f.Write("xy", 2);
  EXPECT_EQ(f.GetSize(), 3);
  f.Seek(-1);
  f.Truncate();
  EXPECT_EQ(f.GetSize(), 3);
  EXPECT_EQ(ReadAll(f), "abc");
}

}  // namespace
}  // namespace tolkar
