// A base file with its read window and kept size: the window never shows
// bytes other than the file's, the size is asked of the file only when it
// is not known, and a failure makes both be taken from the file again.

#include "msgbase/jam/jam_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/memory_file.h"

namespace tolkar::test {
namespace {

// An in-memory file that counts GetSize and Read calls and can be made to
// fail its next Read or Write as an I/O error (sticky until ClearError).
class CountingFile : public MemoryFile {
 public:
  int32_t GetSize() override {
    ++size_calls;
    return Status != 0 ? -1 : MemoryFile::GetSize();
  }
  void Read(void* buf, uint32_t count) override {
    ++reads;
    if (Status != 0) return;
    if (fail_next_read) {
      fail_next_read = false;
      Status = kIoError;
      return;
    }
    MemoryFile::Read(buf, count);
  }
  void Write(const void* buf, uint32_t count) override {
    if (Status != 0) return;
    if (fail_next_write) {
      fail_next_write = false;
      Status = kIoError;
      return;
    }
    MemoryFile::Write(buf, count);
  }
  void ClearError() override { Status = 0; }

  int size_calls = 0;
  int reads = 0;
  bool fail_next_read = false;
  bool fail_next_write = false;
};

struct Fixture {
  explicit Fixture(uint32_t bytes, uint32_t capacity = 16) : file(capacity) {
    auto f = std::make_unique<CountingFile>();
    std::string content;
    for (uint32_t i = 0; i < bytes; ++i) content.push_back(static_cast<char>('a' + i % 26));
    if (!content.empty()) f->Write(content.data(), bytes);
    raw = f.get();
    file.Reset(std::move(f));
  }
  std::string Window(int64_t pos, uint32_t n) const {
    return std::string(reinterpret_cast<const char*>(file.At(pos)), n);
  }
  JamFile file;
  CountingFile* raw;
};

TEST(JamFileTest, SizeIsAskedOnceAndFollowsTheWrites) {
  Fixture f(40);
  EXPECT_EQ(f.file.Size(), 40);
  EXPECT_EQ(f.file.Size(), 40);
  EXPECT_EQ(f.raw->size_calls, 1);
  // A write inside the file keeps the size, one past its end grows it.
  ASSERT_TRUE(f.file.WriteAt(10, "XY", 2));
  EXPECT_EQ(f.file.Size(), 40);
  ASSERT_TRUE(f.file.WriteAt(38, "1234", 4));
  EXPECT_EQ(f.file.Size(), 42);
  EXPECT_EQ(f.raw->size_calls, 1);
  EXPECT_EQ(f.raw->MemoryFile::GetSize(), 42);
  // Forget asks the file again.
  f.file.Forget();
  EXPECT_EQ(f.file.Size(), 42);
  EXPECT_EQ(f.raw->size_calls, 2);
}

TEST(JamFileTest, TheWindowHoldsWhatWasReadAndWhatWasWrittenOverIt) {
  Fixture f(40);
  const uint8_t* bytes = f.file.Fill(4, 14);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 10), "efghijklmn");
  EXPECT_TRUE(f.file.Holds(4, 10));
  EXPECT_FALSE(f.file.Holds(3, 2));
  EXPECT_FALSE(f.file.Holds(13, 2));
  // A read from up to one capacity past the window's end follows on.
  EXPECT_TRUE(f.file.FollowsOn(14 + 16));
  EXPECT_FALSE(f.file.FollowsOn(14 + 17));
  EXPECT_FALSE(f.file.FollowsOn(3));
  // Writes that overlap the window, wholly or in part, show in it.
  ASSERT_TRUE(f.file.WriteAt(2, "ABCD", 4));
  ASSERT_TRUE(f.file.WriteAt(8, "WX", 2));
  ASSERT_TRUE(f.file.WriteAt(13, "YZ", 2));
  EXPECT_EQ(f.Window(4, 10), "CDghWXklmY");
  // Extending reads on from the window's end.
  ASSERT_TRUE(f.file.Extend(20));
  EXPECT_TRUE(f.file.Holds(4, 16));
  EXPECT_EQ(f.Window(14, 6), "Zpqrst");
}

TEST(JamFileTest, AFailureEmptiesTheWindowAndForgetsTheSize) {
  struct Case {
    const char* name;
    bool (*fail)(Fixture&);
  };
  const Case cases[] = {{"a failed fill",
                         [](Fixture& f) {
                           f.raw->fail_next_read = true;
                           return f.file.Fill(20, 30) == nullptr;
                         }},
                        {"a failed extension",
                         [](Fixture& f) {
                           f.raw->fail_next_read = true;
                           return !f.file.Extend(20);
                         }},
                        {"a failed write", [](Fixture& f) {
                           f.raw->fail_next_write = true;
                           return !f.file.WriteAt(6, "QQ", 2);
                         }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(40);
    ASSERT_NE(f.file.Fill(4, 14), nullptr);
    ASSERT_EQ(f.file.Size(), 40);
    EXPECT_TRUE(c.fail(f));
    EXPECT_FALSE(f.file.Holds(4, 1));
    // While the file is failed it has no size; once cleared it is asked.
    EXPECT_EQ(f.file.Size(), -1);
    f.raw->ClearError();
    const int calls = f.raw->size_calls;
    EXPECT_EQ(f.file.Size(), 40);
    EXPECT_EQ(f.raw->size_calls, calls + 1);
  }
}

TEST(JamFileTest, AFileTakenOverStartsWithNothingKnown) {
  Fixture f(40);
  ASSERT_NE(f.file.Fill(0, 16), nullptr);
  ASSERT_EQ(f.file.Size(), 40);
  auto other = std::make_unique<CountingFile>();
  other->Write("0123456789", 10);
  CountingFile* raw = other.get();
  f.file.Reset(std::move(other));
  EXPECT_FALSE(f.file.Holds(0, 1));
  EXPECT_EQ(f.file.Size(), 10);
  EXPECT_EQ(raw->size_calls, 1);
  f.file.Reset();
  EXPECT_FALSE(f.file);
  EXPECT_EQ(f.file.Size(), -1);
}

}  // namespace
}  // namespace tolkar::test
