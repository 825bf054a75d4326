// The Squish data file read through its windows: whatever is read, after
// whatever was written, must be the bytes the file holds.

#include "msgbase/squish/squish_data_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "squish_fixture.h"
#include "support/disk_file.h"
#include "testutil/fault_injection.h"

namespace tolkar::test {
namespace {

class SquishDataFileTest : public SquishTest {
 protected:
  void SetUp() override {
    SquishTest::SetUp();
    mirror_.resize(300000);
    for (size_t i = 0; i < mirror_.size(); ++i) mirror_[i] = static_cast<uint8_t>(i * 31 + i / 251);
    WriteFileBytes(Base("D.SQD"), mirror_);
    data_.Attach(OpenFileHook(Base("D.SQD"), DiskFile::kReadWrite));
    ASSERT_EQ(data_.file()->Status, FileObject::kOk);
  }
  void ExpectPeek(int64_t pos, uint32_t n) {
    SCOPED_TRACE("peek " + std::to_string(pos) + "+" + std::to_string(n));
    const uint8_t* got = data_.Peek(pos, n);
    if (pos + n > static_cast<int64_t>(mirror_.size())) {
      EXPECT_EQ(got, nullptr);
      data_.file()->ClearError();
      return;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::memcmp(got, mirror_.data() + pos, n), 0);
  }
  void Write(int64_t pos, uint32_t n, uint8_t seed, bool keep, bool on = false) {
    std::vector<uint8_t> bytes(n);
    for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    ASSERT_TRUE(on ? data_.WriteOn(bytes.data(), n) : data_.WriteAt(pos, bytes.data(), n, keep));
    if (mirror_.size() < static_cast<size_t>(pos + n)) mirror_.resize(pos + n);
    std::memcpy(mirror_.data() + pos, bytes.data(), n);
  }

  std::vector<uint8_t> mirror_;
  SquishDataFile data_;
};

TEST_F(SquishDataFileTest, ReadsSeeEveryWrite) {
  EXPECT_EQ(data_.Size(), 300000);
  // A walk forwards in frame-sized steps, jumps back and forth, pieces at
  // the end of the file and past it.
  for (int64_t pos = 256; pos < 200000; pos += 1234) ExpectPeek(pos, 28 + pos % 900);
  for (int64_t pos : {100000, 5, 250000, 99990, 0, 299990}) ExpectPeek(pos, 10);
  ExpectPeek(299990, 20);
  ExpectPeek(0, SquishDataFile::kMaxPeek);
  EXPECT_EQ(data_.Peek(0, SquishDataFile::kMaxPeek + 1), nullptr);

  // Writes into bytes the windows hold, across a window's edge, a frame
  // kept whole, a write going on behind it, and writes that extend the
  // file: each is seen by the next reads and by the size.
  ExpectPeek(1000, 500);
  Write(1200, 100, 1, false);
  ExpectPeek(1000, 500);
  Write(60000, 30000, 2, false);
  ExpectPeek(59000, 4000);
  ExpectPeek(88000, 4000);
  Write(300000, 600, 3, true);
  Write(300600, 70000, 4, false, true);
  EXPECT_EQ(data_.Size(), 370600);
  ExpectPeek(300000, 600);
  ExpectPeek(299000, 2000);
  ExpectPeek(300500, 60000);
  data_.Release();
  EXPECT_EQ(ReadFileBytes(Base("D.SQD")), mirror_);
}

TEST_F(SquishDataFileTest, FailedReads) {
  data_.Release();
  FaultInjector faults(kOpRead);
  data_.Attach(OpenFileHook(Base("D.SQD"), DiskFile::kReadWrite));
  // A window that cannot be read whole is tried once more for just the
  // bytes asked for.
  faults.FailAt(1, Fault::kIoError);
  ExpectPeek(1000, 28);
  EXPECT_TRUE(faults.Fired());
  // When those cannot be read either, the read fails; the failure it left
  // on the file is not the next read's, which reads once the disk works
  // again.
  faults.FailFrom(faults.Count() + 1, Fault::kIoError);
  EXPECT_EQ(data_.Peek(200000, 28), nullptr);
  EXPECT_NE(data_.file()->Status, FileObject::kOk);
  faults.CountOnly();
  ExpectPeek(200000, 28);
  EXPECT_EQ(data_.Size(), 300000);
}

// A write that fails (a full disk, whose failure stays on the file until it
// is cleared) leaves every byte the file holds readable.
TEST_F(SquishDataFileTest, AFailedWriteLeavesTheFileReadable) {
  data_.Release();
  FaultInjector faults(kOpWrite);
  data_.Attach(OpenFileHook(Base("D.SQD"), DiskFile::kReadWrite));
  ExpectPeek(1000, 28);
  faults.FailFrom(1, Fault::kDiskFull);
  const std::vector<uint8_t> bytes(100, 0x77);
  EXPECT_FALSE(data_.WriteAt(300000, bytes.data(), 100));
  EXPECT_FALSE(data_.WriteOn(bytes.data(), 100));
  ExpectPeek(1000, 28);
  ExpectPeek(250000, 3000);
}

}  // namespace
}  // namespace tolkar::test
