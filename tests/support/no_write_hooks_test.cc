// The no-write file hooks: under them a file reads as it would after the
// writes made to it, while no byte, entry or time on the disk changes.

#include "support/no_write_hooks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::FileExists;
using test::ListDir;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

int64_t ChangeTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

std::string ReadAll(FileObject& f) {
  const int32_t size = f.GetSize();
  std::string out(static_cast<std::size_t>(size < 0 ? 0 : size), '\0');
  f.Seek(0);
  if (!out.empty()) f.Read(out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

class NoWriteHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    WriteFileText(dir_.Sub("area.jhr"), "0123456789");
    before_ = ChangeTime(dir_.path());
    file_time_ = ChangeTime(dir_.Sub("area.jhr"));
  }
  void TearDown() override { InstallFileHooks(); }

  // Nothing on the disk changed.
  void ExpectUntouched() {
    EXPECT_EQ(ReadFileText(dir_.Sub("area.jhr")), "0123456789");
    EXPECT_EQ(ChangeTime(dir_.Sub("area.jhr")), file_time_);
    EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"area.jhr"});
    EXPECT_EQ(ChangeTime(dir_.path()), before_);
  }

  TempDir dir_;
  int64_t before_ = 0, file_time_ = 0;
};

// Writes and cuts of a file opened for writing are read back; the file
// stays as it was.
TEST_F(NoWriteHooksTest, WritesAndCutsAreSeenOnlyInTheProcess) {
  NoWriteFileHooks hooks;
  for (uint32_t mode : {DiskFile::kReadWrite, DiskFile::kWriteOnly | DiskFile::kDenyWrite}) {
    auto f = OpenFileHook(dir_.Sub("area.jhr"), mode);
    ASSERT_EQ(f->Status, FileObject::kOk);
    EXPECT_EQ(ReadAll(*f), "0123456789");
    f->Seek(2);
    f->Write("ab", 2);
    f->Seek(8);
    f->Write("XYZ", 3);  // over the end
    EXPECT_EQ(ReadAll(*f), "01ab4567XYZ");
    f->Seek(5);
    f->Truncate();
    EXPECT_EQ(ReadAll(*f), "01ab4");
    f->Seek(7);
    f->Write("!", 1);  // the gap after a cut holds zeros, not the old bytes
    EXPECT_EQ(ReadAll(*f), std::string("01ab4\0\0!", 8));
    f->Seek(3);
    f->Write("cdef", 4);  // over written and cut parts alike
    EXPECT_EQ(ReadAll(*f), "01acdef!");
  }
  ExpectUntouched();
}

// Reading past the end fails as on a disk file: zeros, a sticky status.
TEST_F(NoWriteHooksTest, ReadPastTheEndFailsAsOnDisk) {
  NoWriteFileHooks hooks;
  auto f = OpenFileHook(dir_.Sub("area.jhr"), DiskFile::kReadWrite);
  char buf[4];
  f->Seek(8);
  f->Read(buf, 4);
  EXPECT_EQ(f->Status, FileObject::kShortRead);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  EXPECT_EQ(f->GetSize(), -1);
  f->Seek(0);
  f->Read(buf, 1);
  EXPECT_EQ(buf[0], '\0');  // nothing more until ClearError
  f->ClearError();
  f->Seek(0);
  f->Read(buf, 1);
  EXPECT_EQ(buf[0], '0');
}

// Files to be made exist in memory only; one that must be new still may
// not exist already. Reading alone is the real file.
TEST_F(NoWriteHooksTest, FilesToBeMadeAreMadeInMemory) {
  NoWriteFileHooks hooks;
  struct Case {
    const char* name;
    uint32_t mode;
    int32_t status;
    std::string content;
  } cases[] = {
      {"area.jlr", DiskFile::kCreateNew, FileObject::kOk, ""},
      {"area.jhr", DiskFile::kCreateNew, FileObject::kOpenFailed, ""},
      {"area.jhr", DiskFile::kCreate, FileObject::kOk, ""},  // emptied, in memory
      {"area.jhr", DiskFile::kReadOnly, FileObject::kOk, "0123456789"},
      {"tolkar.log", DiskFile::kAppend, FileObject::kOk, ""},
      {"missing", DiskFile::kReadWrite, FileObject::kOpenFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
    auto f = OpenFileHook(dir_.Sub(c.name), c.mode);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Status, c.status);
    if (c.status != FileObject::kOk) continue;
    EXPECT_EQ(ReadAll(*f), c.content);
    if (c.mode == DiskFile::kReadOnly) continue;
    f->Seek(0);
    f->Write("new", 3);
    EXPECT_EQ(ReadAll(*f), "new");
  }
  EXPECT_EQ(OpenFileHook(dir_.Sub("x"), 3), nullptr);
  ExpectUntouched();
}

// Entries are neither linked, renamed, removed nor made; a sync does nothing.
TEST_F(NoWriteHooksTest, EntriesStayAsTheyAre) {
  {
    NoWriteFileHooks hooks;
    EXPECT_EQ(LinkFileHook(dir_.Sub("area.jhr"), dir_.Sub("7.msg")), EROFS);
    EXPECT_EQ(RenameFileHook(dir_.Sub("area.jhr"), dir_.Sub("area.old")), EROFS);
    EXPECT_EQ(EraseFileHook(dir_.Sub("area.jhr")), EROFS);
    EXPECT_EQ(MakeDirHook(dir_.Sub("sub")), EROFS);
    EXPECT_EQ(SyncFileHook(dir_.Sub("nothing here"), SyncTarget::kFileData), 0);
    ExpectUntouched();
  }
  // The hooks it found are back: a file opened to be written is the real one.
  auto f = OpenFileHook(dir_.Sub("area.jhr"), DiskFile::kReadWrite);
  EXPECT_NE(dynamic_cast<DiskFile*>(f.get()), nullptr);
  EXPECT_EQ(LinkFileHook(dir_.Sub("area.jhr"), dir_.Sub("7.msg")), 0);
  EXPECT_TRUE(FileExists(dir_.Sub("7.msg")));
}

}  // namespace
}  // namespace tolkar
