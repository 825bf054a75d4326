/*
 * Checks the injector that other tests use to make file operations fail on demand. While a
 * FaultInjector lives, files opened through OpenFileHook come wrapped in a FaultyFile, which
 * counts operations and passes them on to the real file unless one is armed to fail. The injector
 * therefore has to exist before the files it should watch are opened. Cases arm it by operation
 * number or by name pattern, then compare Status, the injector's counters and the bytes really on
 * disk.
 */
#include "testutil/fault_injection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dir_ops.h"
#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

// The plain hooks go in first, because an injector wraps whatever OpenFileHook it finds.
class FaultInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFileHooks(); }
  void TearDown() override { UninstallFileHooks(); }

  std::unique_ptr<FileObject> Create(const std::string& name) {
    return OpenFileHook(dir_.Sub(name), DiskFile::kCreate);
  }

  TempDir dir_;
};

// Writes three records to a new file, stopping at the first failure, the
// way a careful writer does; answers whether all of it was written.
bool WriteRecords(const std::string& path) {
  auto f = OpenFileHook(path, DiskFile::kCreate);
  if (f->Status != 0) return false;
  for (const char* rec : {"AAAA", "BBBB", "CCCC"}) {
    f->Write(rec, 4);
    if (f->Status != 0) return false;
  }
  // One check at the end is enough for both steps: if the seek fails, the write is skipped and
  // Status keeps the error. A full run makes five counted operations, four writes and this seek.
  f->Seek(0);
  f->Write("a", 1);
  return f->Status == 0;
}

TEST_F(FaultInjectionTest, CountsOperationsByKindOverAllFiles) {
  // The mask decides which kinds Count() adds up: two writes and one seek give 3. CountOf still
  // knows the read and the truncate, which are outside the mask.
  FaultInjector inj(kOpWrite | kOpSeek);
  auto a = Create("a");
  auto b = Create("b");
  a->Write("xy", 2);
  b->Write("z", 1);
  a->Seek(0);
  char c[2];
  a->Read(c, 2);
  a->Truncate();
  a->Write("", 0);  // zero-length: not counted
  EXPECT_EQ(inj.Count(), 3u);
  EXPECT_EQ(inj.CountOf(kOpWrite), 2u);
  EXPECT_EQ(inj.CountOf(kOpSeek), 1u);
  EXPECT_EQ(inj.CountOf(kOpRead), 1u);
  EXPECT_EQ(inj.CountOf(kOpTruncate), 1u);
  EXPECT_FALSE(inj.Fired());
  EXPECT_EQ(inj.OpenedNames(), (std::vector<std::string>{dir_.Sub("a"), dir_.Sub("b")}));
  EXPECT_EQ(std::string(c, 2), "xy");  // the wrapped file really works
}

TEST_F(FaultInjectionTest, DiskFullWritesPartAndSticks) {
  FaultInjector inj(kOpWrite);
  // The second write stores three of its four bytes before it fails, so the file holds 4 + 3 = 7
  // bytes, "1111222".
  inj.FailAt(2, Fault::kDiskFull, 3);
  auto f = Create("f");
  f->Write("1111", 4);
  EXPECT_EQ(f->Status, 0);
  f->Write("2222", 4);
  EXPECT_EQ(f->Status, FileObject::kShortWrite);
  EXPECT_TRUE(inj.Fired());
  EXPECT_EQ(inj.FiredName(), dir_.Sub("f"));
  // Later operations do nothing until ClearError.
  f->Write("3333", 4);
  f->Seek(0);
  EXPECT_EQ(f->GetPos(), -1);
  EXPECT_EQ(f->GetSize(), -1);
  char buf[4] = {'x', 'x', 'x', 'x'};
  f->Read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  EXPECT_EQ(ReadFileText(dir_.Sub("f")), "1111222");
  f->ClearError();
  EXPECT_EQ(f->Status, 0);
  EXPECT_EQ(f->GetSize(), 7);
  // Lands at position 7, right after the partial write, because the seek to 0 made during the
  // error was ignored.
  f->Write("4", 1);  // only the armed one fails
  EXPECT_EQ(f->Status, 0);
  EXPECT_EQ(inj.FiredCount(), 1u);
  EXPECT_EQ(ReadFileText(dir_.Sub("f")), "11112224");
}

TEST_F(FaultInjectionTest, PartialByteCountIsAlwaysShort) {
  FaultInjector inj(kOpWrite);
  // A partial count of 100 cannot turn the failure into a full write: it is cut to one less than
  // the four bytes asked for, which leaves "abc".
  inj.FailAt(1, Fault::kDiskFull, 100);
  auto f = Create("f");
  f->Write("abcd", 4);
  EXPECT_EQ(f->Status, FileObject::kShortWrite);
  EXPECT_EQ(ReadFileText(dir_.Sub("f")), "abc");
}

TEST_F(FaultInjectionTest, IoErrorOnEachKind) {
  struct Case {
    FileOp op;
    const char* what;
  } cases[] = {{kOpRead, "read"}, {kOpWrite, "write"}, {kOpSeek, "seek"}, {kOpTruncate, "truncate"}};
  for (const Case& c : cases) {
    // Written anew in each round, so every kind of operation starts from the same ten bytes.
    WriteFileText(dir_.Sub("f"), "0123456789");
    FaultInjector inj(c.op);
    inj.FailAt(1, Fault::kIoError);
    auto f = OpenFileHook(dir_.Sub("f"), DiskFile::kReadWrite);
    char buf[4] = {'x', 'x', 'x', 'x'};
    switch (c.op) {
      case kOpRead:
        f->Read(buf, 4);
        EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
        break;
      case kOpWrite:
        f->Write("ab", 2);
        break;
      case kOpSeek:
        f->Seek(5);
        break;
      default:
        // At position 0 a real truncate would empty the file, so the unchanged content below
        // proves that it was not carried out.
        f->Truncate();
        break;
    }
    EXPECT_EQ(f->Status, FileObject::kIoError) << c.what;
    EXPECT_EQ(ReadFileText(dir_.Sub("f")), "0123456789") << c.what;  // nothing happened
    f.reset();
  }
}

TEST_F(FaultInjectionTest, TheKthOperationMayBeInAnyFile) {
  FaultInjector inj(kOpWrite);
  // One count runs over both files: "1" and "2" are operations one and two, and "3" is the third
  // and fails in a. The fourth goes through, since FailAt hits a single operation.
  inj.FailAt(3, Fault::kIoError);
  auto a = Create("a");
  auto b = Create("b");
  a->Write("1", 1);
  b->Write("2", 1);
  a->Write("3", 1);
  b->Write("4", 1);
  EXPECT_EQ(a->Status, FileObject::kIoError);
  EXPECT_EQ(b->Status, 0);
  EXPECT_EQ(inj.FiredName(), dir_.Sub("a"));
}

TEST_F(FaultInjectionTest, FailFromKeepsTheDiskFull) {
  FaultInjector inj(kOpWrite);
  // Unlike FailAt, this stays armed: the second write fails in b and the third in a. No partial
  // count is given, so neither stores a byte.
  inj.FailFrom(2, Fault::kDiskFull);
  auto a = Create("a");
  auto b = Create("b");
  a->Write("1", 1);
  b->Write("2", 1);
  a->ClearError();
  a->Write("3", 1);
  EXPECT_EQ(a->Status, FileObject::kShortWrite);
  EXPECT_EQ(b->Status, FileObject::kShortWrite);
  EXPECT_EQ(ReadFileText(dir_.Sub("a")), "1");
  EXPECT_EQ(inj.FiredCount(), 2u);
}

TEST_F(FaultInjectionTest, CountThenFailEveryOperationInTurn) {
  uint64_t total;
  {
    // A first run with nothing armed only measures how many operations there are. Its block ends
    // before the loop, so each later run has an injector of its own that counts from 1.
    FaultInjector inj(kOpWrite | kOpSeek);
    ASSERT_TRUE(WriteRecords(dir_.Sub("out")));
    total = inj.Count();
  }
  EXPECT_EQ(total, 5u);
  for (uint64_t k = 1; k <= total; ++k) {
    FaultInjector inj(kOpWrite | kOpSeek);
    inj.FailAt(k, Fault::kDiskFull);
    EXPECT_FALSE(WriteRecords(dir_.Sub("out"))) << k;
    EXPECT_TRUE(inj.Fired()) << k;
    // What was written before the failing operation is there, nothing after.
    const std::string want = std::string("AAAABBBBCCCC").substr(0, 4 * std::min<uint64_t>(k - 1, 3));
    EXPECT_EQ(ReadFileText(dir_.Sub("out")), want) << k;
  }
}

TEST_F(FaultInjectionTest, RefusedOpens) {
  WriteFileText(dir_.Sub("area.jdx"), "keep");
  FaultInjector inj;
  inj.FailOpens("*.JDX");
  // kCreate would empty the existing area.jdx, so the refusal has to come before the real open is
  // tried.
  auto refused = OpenFileHook(dir_.Sub("AREA.JDX"), DiskFile::kCreate);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->Status, FileObject::kOpenFailed);
  EXPECT_EQ(refused->GetSize(), -1);
  refused->Write("x", 1);
  EXPECT_EQ(ReadFileText(dir_.Sub("area.jdx")), "keep");  // not emptied
  EXPECT_EQ(OpenFileHook(dir_.Sub("area.jhr"), DiskFile::kCreate)->Status, 0);
  EXPECT_EQ(inj.RefusedOpens(), 1u);

  inj.ClearOpenFailures();
  // This pattern carries a directory and a backslash, yet matches names built with a slash. With
  // kCreatesOnly the existing file still opens for reading and writing, and only the create is
  // refused.
  inj.FailOpens(dir_.path() + "\\*.jlr", OpenFailure::kCreatesOnly);
  WriteFileText(dir_.Sub("area.jlr"), "");
  EXPECT_EQ(OpenFileHook(dir_.Sub("area.jlr"), DiskFile::kReadWrite)->Status, 0);
  EXPECT_EQ(OpenFileHook(dir_.Sub("area.jlr"), DiskFile::kCreate)->Status, FileObject::kOpenFailed);
  EXPECT_EQ(OpenFileHook(dir_.Sub("area.jdx"), DiskFile::kReadOnly)->Status, 0);
}

// Publishing a file made without a name counts as a link and fails like
// one; otherwise the real link gets the file the injector wrapped.
TEST_F(FaultInjectionTest, PublishingAnUnnamedFileIsALink) {
  FaultInjector inj(kOpLink);
  auto f = OpenFileHook(dir_.Sub("1.$$$"), DiskFile::kCreateNew | DiskFile::kUnnamed);
  ASSERT_EQ(f->Status, 0);
  f->Write("reply", 5);
  inj.FailAt(1, Fault::kIoError);
  // The injected failure leaves the file unnamed and its content whole, so the same call succeeds
  // the second time. Both attempts count as links, and the name reported is the target, not 1.$$$.
  EXPECT_EQ(PublishUnnamedFile(*f, dir_.Sub("1.msg")), EIO);
  EXPECT_TRUE(inj.Fired());
  EXPECT_EQ(inj.FiredName(), dir_.Sub("1.msg"));
  EXPECT_FALSE(test::FileExists(dir_.Sub("1.msg")));
  EXPECT_EQ(PublishUnnamedFile(*f, dir_.Sub("1.msg")), 0);
  EXPECT_EQ(inj.CountOf(kOpLink), 2u);
  f.reset();
  EXPECT_EQ(test::ReadFileText(dir_.Sub("1.msg")), "reply");
}

TEST_F(FaultInjectionTest, InvalidModeMakesNoObject) {
  FaultInjector inj;
  // The null of an invalid mode must come through as null, not as a wrapper around nothing.
  EXPECT_EQ(OpenFileHook(dir_.Sub("x"), 3), nullptr);
  EXPECT_FALSE(FileExists(dir_.Sub("x")));
}

TEST_F(FaultInjectionTest, RealOpenFailureKeepsItsStatus) {
  FaultInjector inj;
  // No fault is armed here: the failure is the system's own, and callers must see it through the
  // injector just as they would without one.
  auto f = OpenFileHook(dir_.Sub("missing"), DiskFile::kReadOnly);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Status, FileObject::kOpenFailed);
}

TEST_F(FaultInjectionTest, DestructorRestoresTheHookAndOpenFilesGoOn) {
  std::unique_ptr<FileObject> kept;
  {
    FaultInjector inj(kOpWrite);
    // Armed for the second write, but the block ends before kept is written at all. Its two writes
    // at the end would fail on "b" if the injector still had a say.
    inj.FailAt(2, Fault::kIoError);
    kept = Create("kept");
    EXPECT_NE(dynamic_cast<FaultyFile*>(kept.get()), nullptr);
    {
      // The inner injector wraps the hook of the outer one, so a file opened now has two layers.
      // When it goes, the outer hook is back and the next file has one layer directly around the
      // DiskFile.
      FaultInjector inner;
      auto nested = Create("nested");
      auto* outer = dynamic_cast<FaultyFile*>(nested.get());
      ASSERT_NE(outer, nullptr);
      EXPECT_NE(dynamic_cast<FaultyFile*>(outer->inner()), nullptr);  // wrapped twice
    }
    auto again = Create("again");
    auto* wrapper = dynamic_cast<FaultyFile*>(again.get());
    ASSERT_NE(wrapper, nullptr);
    EXPECT_NE(dynamic_cast<DiskFile*>(wrapper->inner()), nullptr);  // the inner hook is gone
  }
  auto plain = Create("plain");
  EXPECT_NE(dynamic_cast<DiskFile*>(plain.get()), nullptr);
  kept->Write("a", 1);
  kept->Write("b", 1);  // the injector is gone: no failure
  EXPECT_EQ(kept->Status, 0);
}

}  // namespace
}  // namespace tolkar::test
