// The durable-write record: what the file layer notes as it writes, creates,
// publishes, replaces and removes files, and what a barrier then syncs.
// A recording SyncFileHook stands in for the system's syncs (and passes
// them on), so each case sees exactly which names were synced and how.

#include "support/durable_writes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/dir_ops.h"
#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::TempDir;
using test::WriteFileText;

struct SyncCall {
  std::string path;
  SyncTarget target;
  bool operator==(const SyncCall& o) const { return path == o.path && target == o.target; }
};

void PrintTo(const SyncCall& c, std::ostream* os) {
  static const char* const kNames[] = {"data", "directory", "file system"};
  *os << kNames[static_cast<int>(c.target)] << " " << c.path;
}

class DurableWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    const auto real = SyncFileHook;
    SyncFileHook = [this, real](const std::string& path, SyncTarget target) {
      calls_.push_back({path, target});
      if (!fail_.empty() && path == fail_) return EIO;
      // A whole file system is synced for real only in the case of the
      // installed hook: on a busy machine it takes long.
      if (target == SyncTarget::kFileSystem) return 0;
      return real(path, target);
    };
    ForgetWrites();
  }
  void TearDown() override {
    ForgetWrites();
    UninstallFileHooks();
  }

  // Writes `text` into a new file through the file layer.
  void WriteNew(const std::string& name, const std::string& text) {
    auto f = OpenFileHook(name, DiskFile::kCreateNew);
    ASSERT_EQ(f->Status, 0) << name;
    f->Write(text.data(), static_cast<uint32_t>(text.size()));
  }

  std::vector<SyncCall> Barrier() {
    calls_.clear();
    result_ = MakeWritesDurable();
    return calls_;
  }

  TempDir dir_;
  std::vector<SyncCall> calls_;
  std::string fail_;  // a name whose sync fails with EIO
  DurableResult result_;
};

using T = SyncTarget;

// Each way the file layer changes a file or an entry, and what the next
// barrier syncs for it.
TEST_F(DurableWritesTest, BarrierSyncsWhatWasWrittenUnderItsLastName) {
  const std::string d = dir_.path();
  struct Case {
    const char* name;
    std::function<void()> work;
    std::vector<SyncCall> want;
  } cases[] = {
      {"nothing written", [] {}, {}},
      {"a file read only",
       [&] {
         WriteFileText(d + "/r", "x");
         auto f = OpenFileHook(d + "/r", DiskFile::kReadOnly);
         char c;
         f->Read(&c, 1);
       },
       {}},
      {"a file written in place",
       [&] {
         WriteFileText(d + "/w", "xyz");
         auto f = OpenFileHook(d + "/w", DiskFile::kReadWrite);
         f->Write("a", 1);
         f->Write("b", 1);
       },
       {{d + "/w", T::kFileData}}},
      {"a file cut",
       [&] {
         WriteFileText(d + "/cut", "xyz");
         auto f = OpenFileHook(d + "/cut", DiskFile::kReadWrite);
         f->Seek(1);
         f->Truncate();
       },
       {{d + "/cut", T::kFileData}}},
      {"a new file",
       [&] { WriteNew(d + "/new", "n"); },
       {{d + "/new", T::kFileData}, {d, T::kDirectory}}},
      {"a log appended to",
       [&] {
         auto f = OpenFileHook(d + "/log", DiskFile::kAppend);
         f->Write("line\n", 5);
       },
       // The run does not depend on its log.
       {}},
      {"a file published under its number",
       [&] {
         WriteNew(d + "/7.$$$", "reply");
         ASSERT_EQ(PublishFile(d + "/7.$$$", d + "/7.msg"), 0);
       },
       {{d + "/7.msg", T::kFileData}, {d, T::kDirectory}}},
      {"a file without a name published under its number",
       [&] {
         auto f = OpenFileHook(d + "/8.$$$", DiskFile::kCreateNew | DiskFile::kUnnamed);
         ASSERT_EQ(f->Status, 0);
         f->Write("reply", 5);
         ASSERT_EQ(PublishUnnamedFile(*f, d + "/8.msg"), 0);
       },
       {{d + "/8.msg", T::kFileData}, {d, T::kDirectory}}},
      {"a file without a name dropped before its link",
       [&] {
         auto f = OpenFileHook(d + "/9.$$$", DiskFile::kCreateNew | DiskFile::kUnnamed);
         ASSERT_EQ(f->Status, 0);
         f->Write("reply", 5);
       },
       // Nothing of it is left; the name it was known by is passed over.
       {{d + "/9.$$$", T::kFileData}}},
      {"a file put in the place of another",
       [&] {
         WriteFileText(d + "/3.msg", "old");
         WriteNew(d + "/3.$$$", "marked");
         ASSERT_TRUE(ReplaceFile(d + "/3.$$$", d + "/3.msg"));
       },
       {{d + "/3.msg", T::kFileData}, {d, T::kDirectory}}},
      {"a file made and removed",
       [&] {
         WriteNew(d + "/scratch", "tmp");
         ASSERT_TRUE(EraseFile(d + "/scratch"));
       },
       {{d, T::kDirectory}}},
      {"a written file removed by someone else",
       [&] {
         WriteFileText(d + "/gone", "x");
         {
           auto f = OpenFileHook(d + "/gone", DiskFile::kReadWrite);
           f->Write("y", 1);
         }
         ASSERT_EQ(::unlink((d + "/gone").c_str()), 0);
       },
       // Tried, and passed over without a failure.
       {{d + "/gone", T::kFileData}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetWrites();
    c.work();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Barrier(), c.want);
    EXPECT_TRUE(result_.ok()) << result_.error << " " << result_.name;
    // The record starts afresh: a second barrier has nothing to do.
    EXPECT_EQ(Barrier(), std::vector<SyncCall>{});
  }
}

// A file renamed while its writer is still open is synced under its new
// name, also for what the writer writes after the next barrier.
TEST_F(DurableWritesTest, WriterOpenAcrossARenameIsFollowed) {
  const std::string d = dir_.path();
  auto f = OpenFileHook(d + "/9.$$$", DiskFile::kCreateNew);
  f->Write("first", 5);
  ASSERT_EQ(PublishFile(d + "/9.$$$", d + "/9.msg"), 0);
  EXPECT_EQ(Barrier(), (std::vector<SyncCall>{{d + "/9.msg", T::kFileData}, {d, T::kDirectory}}));
  f->Write("again", 5);
  EXPECT_EQ(Barrier(), (std::vector<SyncCall>{{d + "/9.msg", T::kFileData}}));
}

// Many files (a *.MSG run) are synced by one syncfs of their file system.
TEST_F(DurableWritesTest, ManyFilesAreSyncedByTheirFileSystem) {
  const std::string d = dir_.path();
  for (std::size_t i = 0; i <= kFilesSyncedOneByOne; ++i) {
    WriteNew(d + "/" + std::to_string(i) + ".msg", "m");
  }
  EXPECT_EQ(NotedFileCount(), kFilesSyncedOneByOne + 1);
  const std::vector<SyncCall> calls = Barrier();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, T::kFileSystem);
  EXPECT_TRUE(result_.ok());
}

// A failed sync is reported with the first name that failed; the others
// are synced all the same and the record starts afresh.
TEST_F(DurableWritesTest, FailedSyncIsReportedAndTheRestSynced) {
  const std::string d = dir_.path();
  WriteNew(d + "/a", "1");
  WriteNew(d + "/b", "2");
  fail_ = d + "/a";
  const std::vector<SyncCall> calls = Barrier();
  EXPECT_EQ(calls, (std::vector<SyncCall>{
                       {d + "/a", T::kFileData}, {d + "/b", T::kFileData}, {d, T::kDirectory}}));
  EXPECT_EQ(result_.error, EIO);
  EXPECT_EQ(result_.name, d + "/a");
  EXPECT_EQ(Barrier(), std::vector<SyncCall>{});
}

// Work that depends on files an earlier process wrote syncs the file
// systems of every file opened since the run began, written or not.
TEST_F(DurableWritesTest, OpenedFileSystemsAreSyncedWhole) {
  const std::string d = dir_.path();
  WriteFileText(d + "/earlier", "written by another run");
  { auto f = OpenFileHook(d + "/earlier", DiskFile::kReadOnly); }
  calls_.clear();
  result_ = MakeOpenedFileSystemsDurable();
  EXPECT_EQ(calls_, (std::vector<SyncCall>{{d, T::kFileSystem}}));
  EXPECT_TRUE(result_.ok());
  ForgetWrites();
  calls_.clear();
  result_ = MakeOpenedFileSystemsDurable();
  EXPECT_EQ(calls_, std::vector<SyncCall>{});
}

// The system's syncs behind the installed hook, on each kind of name.
TEST_F(DurableWritesTest, InstalledHookSyncsEachKindOfName) {
  InstallFileHooks();
  const std::string d = dir_.path();
  WriteFileText(d + "/file", "x");
  ::chmod((d + "/file").c_str(), 0200);  // writable, not readable
  struct Case {
    std::string path;
    SyncTarget target;
    int want;
  } cases[] = {
      {d + "/file", T::kFileData, 0},
      {d, T::kDirectory, 0},
      {d, T::kFileSystem, 0},
      {d + "/missing", T::kFileData, ENOENT},
      {d + "/missing", T::kDirectory, ENOENT},
      {d + "/file", T::kDirectory, ENOTDIR},
  };
  for (const Case& c : cases) EXPECT_EQ(SyncFileHook(c.path, c.target), c.want) << c.path;
}

}  // namespace
}  // namespace tolkar
