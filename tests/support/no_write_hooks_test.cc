// The "write nothing" file hooks: files opened for writing read the real
// bytes and keep what is written in memory, creations make nothing, links,
// erases, renames and new directories do nothing, locks are read locks,
// and the files and directories on disk keep their bytes and their times.

#include "support/no_write_hooks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/dir_ops.h"
#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "support/file_lock.h"
#include "testutil/peer_lock.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::ListDir;
using test::PeerCanLock;
using test::PeerLock;
using test::PeerLockKind;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// What stat says of an entry that a no-write run must leave alone.
struct Stamp {
  off_t size = -1;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const Stamp& o) const {
    return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

Stamp StampOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return Stamp{st.st_size, st.st_mtim, st.st_ctim};
}

std::string ReadAll(FileObject& f, uint32_t count) {
  std::string out(count, '?');
  f.Read(out.data(), count);
  return out;
}

void WriteText(FileObject& f, const std::string& text) {
  f.Write(text.data(), static_cast<uint32_t>(text.size()));
}

int OpenErrno(FileObject* f) {
  auto* disk = dynamic_cast<DiskFile*>(f);
  return disk != nullptr ? disk->LastErrno() : -1;
}

class NoWriteHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallNoWriteFileHooks();
    real_ = dir_.Sub("area.sqd");
    WriteFileText(real_, "0123456789");
    ASSERT_EQ(mkdir(dir_.Sub("mail").c_str(), 0755), 0);
    WriteFileText(dir_.Sub("mail/1.msg"), "one");
    before_ = StampOf(real_);
    dir_before_ = StampOf(dir_.path());
    mail_before_ = StampOf(dir_.Sub("mail"));
  }
  void TearDown() override {
    // Nothing reached the disk, whatever the test did.
    EXPECT_EQ(ReadFileText(real_), "0123456789");
    EXPECT_EQ(StampOf(real_), before_);
    EXPECT_EQ(StampOf(dir_.path()), dir_before_);
    EXPECT_EQ(StampOf(dir_.Sub("mail")), mail_before_);
    EXPECT_EQ(ListDir(dir_.Sub("mail")), std::vector<std::string>{"1.msg"});
    UninstallFileHooks();
  }

  TempDir dir_;
  std::string real_;
  Stamp before_, dir_before_, mail_before_;
};

TEST_F(NoWriteHooksTest, WritesAreReadBackFromMemory) {
  std::unique_ptr<FileObject> f = OpenFileHook(real_, DiskFile::kReadWrite | DiskFile::kDenyWrite);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Status, FileObject::kOk);
  EXPECT_EQ(f->GetSize(), 10);
  EXPECT_EQ(ReadAll(*f, 10), "0123456789");

  f->Seek(2);
  WriteText(*f, "ab");
  EXPECT_EQ(f->GetPos(), 4);
  f->Seek(0);
  EXPECT_EQ(ReadAll(*f, 10), "01ab456789");

  // A write past the end grows the file with zeros in between, across the
  // border of a page of the overlay.
  f->Seek(5000);
  WriteText(*f, "z");
  EXPECT_EQ(f->GetSize(), 5001);
  f->Seek(8);
  const std::string grown = ReadAll(*f, 4993);
  EXPECT_EQ(grown.substr(0, 2), "89");
  EXPECT_EQ(grown.substr(2, 4990), std::string(4990, '\0'));
  EXPECT_EQ(grown.back(), 'z');

  // A cut hides what lay behind it, in memory and on disk alike.
  f->Seek(5);
  f->Truncate();
  EXPECT_EQ(f->GetSize(), 5);
  f->Seek(7);
  WriteText(*f, "!");
  f->Seek(0);
  EXPECT_EQ(ReadAll(*f, 8), std::string("01ab4\0\0!", 8));
  EXPECT_EQ(f->Status, FileObject::kOk);
}

TEST_F(NoWriteHooksTest, FailuresAreThoseOfADiskFile) {
  std::unique_ptr<FileObject> f = OpenFileHook(real_, DiskFile::kReadWrite);
  ASSERT_EQ(f->Status, FileObject::kOk);
  f->Seek(8);
  std::string buf = "xxxx";
  f->Read(buf.data(), 4);  // two bytes left
  EXPECT_EQ(f->Status, FileObject::kShortRead);
  EXPECT_EQ(buf, std::string(4, '\0'));
  // Sticky until cleared: nothing is done, sizes read -1.
  WriteText(*f, "lost");
  EXPECT_EQ(f->GetSize(), -1);
  EXPECT_EQ(f->GetPos(), -1);
  f->ClearError();
  EXPECT_EQ(f->GetSize(), 10);
  f->Seek(0);
  EXPECT_EQ(ReadAll(*f, 10), "0123456789");
  f->Seek(-1);
  EXPECT_EQ(f->Status, FileObject::kIoError);
}

TEST_F(NoWriteHooksTest, AppendsGoToTheEnd) {
  std::unique_ptr<FileObject> f = OpenFileHook(real_, DiskFile::kAppend);
  ASSERT_EQ(f->Status, FileObject::kOk);
  WriteText(*f, "A");
  f->Seek(0);
  WriteText(*f, "B");
  EXPECT_EQ(f->GetSize(), 12);
  f->Seek(0);
  EXPECT_EQ(ReadAll(*f, 12), "0123456789AB");
}

// Every open fails where the real one fails for what is there, and makes
// nothing where the real one would create.
TEST_F(NoWriteHooksTest, OpensFailWhereTheRealOnesFail) {
  ASSERT_EQ(symlink(dir_.Sub("nowhere").c_str(), dir_.Sub("mail/dangling").c_str()), 0);
  mail_before_ = StampOf(dir_.Sub("mail"));
  struct Case {
    const char* what;
    std::string name;
    uint32_t mode;
    int error;  // 0: opens, as an empty file unless it exists
    int32_t size;
  } cases[] = {
      {"read-write of a missing file", dir_.Sub("missing.sqd"), DiskFile::kReadWrite, ENOENT, 0},
      {"write-only of a missing file", dir_.Sub("missing.sqd"), DiskFile::kWriteOnly, ENOENT, 0},
      {"read-write of a directory", dir_.Sub("mail"), DiskFile::kReadWrite, EISDIR, 0},
      {"create in a missing directory", dir_.Sub("no/such.sqd"), DiskFile::kCreate, ENOENT, 0},
      {"create-new of a name that exists", dir_.Sub("MAIL/1.MSG"), DiskFile::kCreateNew, EEXIST, 0},
      {"create-new over a dangling link", dir_.Sub("mail/dangling"), DiskFile::kCreateNew, EEXIST,
       0},
      {"create-new of a new name", dir_.Sub("mail/2.msg"), DiskFile::kCreateNew, 0, 0},
      {"a file without a name, known by a name that exists", dir_.Sub("mail/1.msg"),
       DiskFile::kCreateNew | DiskFile::kUnnamed, 0, 0},
      {"a file without a name in a missing directory", dir_.Sub("no/2.$$$"),
       DiskFile::kCreateNew | DiskFile::kUnnamed, ENOENT, 0},
      {"create of a file that exists", real_, DiskFile::kCreate, 0, 0},
      {"append to a missing file", dir_.Sub("tolkar.log"), DiskFile::kAppend, 0, 0},
      {"read-write in another case", dir_.Sub("AREA.SQD"), DiskFile::kReadWrite, 0, 10},
      {"read-only", real_, DiskFile::kReadOnly, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<FileObject> f = OpenFileHook(c.name, c.mode);
    ASSERT_NE(f, nullptr);
    if (c.error != 0) {
      EXPECT_EQ(f->Status, FileObject::kOpenFailed);
      EXPECT_EQ(OpenErrno(f.get()), c.error);
      continue;
    }
    ASSERT_EQ(f->Status, FileObject::kOk);
    EXPECT_EQ(f->GetSize(), c.size);
    if ((c.mode & 0xFF) != DiskFile::kReadOnly) {
      WriteText(*f, "new");
      f->Seek(0);
      EXPECT_EQ(ReadAll(*f, 3), "new");
    }
  }
  EXPECT_EQ(OpenFileHook(real_, 3), nullptr);  // no such access
  EXPECT_FALSE(test::FileExists(dir_.Sub("tolkar.log")));
  EXPECT_TRUE(unlink(dir_.Sub("mail/dangling").c_str()) == 0);
  mail_before_ = StampOf(dir_.Sub("mail"));
}

TEST_F(NoWriteHooksTest, LinksErasesRenamesAndDirectoriesDoNothing) {
  const std::string one = dir_.Sub("mail/1.msg");
  EXPECT_EQ(PublishFile(dir_.Sub("mail/1.$$$"), dir_.Sub("mail/2.msg")), 0);
  EXPECT_EQ(PublishFile(dir_.Sub("mail/1.$$$"), one), EEXIST);  // the name is taken
  EXPECT_TRUE(EraseFile(one));
  EXPECT_FALSE(EraseFile(dir_.Sub("mail/9.msg")));  // nothing of that name
  EXPECT_TRUE(ReplaceFile(dir_.Sub("mail/1.$$$"), one));
  std::unique_ptr<FileObject> unnamed =
      OpenFileHook(dir_.Sub("mail/3.$$$"), DiskFile::kCreateNew | DiskFile::kUnnamed);
  ASSERT_EQ(unnamed->Status, FileObject::kOk);
  WriteText(*unnamed, "reply");
  EXPECT_EQ(PublishUnnamedFile(*unnamed, dir_.Sub("mail/3.msg")), 0);
  EXPECT_EQ(PublishUnnamedFile(*unnamed, one), EEXIST);
  MakeDir(dir_.Sub("mail/sub"));
  ForceDirectories(dir_.Sub("new/deeper"));
  EXPECT_EQ(ReadFileText(one), "one");
  EXPECT_FALSE(test::FileExists(dir_.Sub("new")));
  EXPECT_FALSE(test::FileExists(dir_.Sub("mail/3.msg")));
}

// The locks keep writers out while held and let readers in.
TEST_F(NoWriteHooksTest, LocksAreReadLocks) {
  const struct {
    std::string name;
    LockTarget target;
    PeerLockKind peer;
  } cases[] = {
      {real_, LockTarget::kFirstByte, PeerLockKind::kFirstByte},
      {dir_.Sub("mail"), LockTarget::kDirectory, PeerLockKind::kDirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int error = -1;
    std::unique_ptr<FileLock> lock = LockFileHook(c.name, c.target, error);
    ASSERT_NE(lock, nullptr) << error;
    EXPECT_FALSE(PeerCanLock(c.name, c.peer));
    // Another reader is let in: a second read lock of this process on its
    // own descriptor.
    std::unique_ptr<FileLock> second = TryReadLockFile(c.name, c.target, error);
    EXPECT_NE(second, nullptr) << error;
    second.reset();
    lock.reset();
    EXPECT_TRUE(PeerCanLock(c.name, c.peer));
  }
  // A writer's lock keeps the reader out.
  PeerLock peer(real_, PeerLockKind::kFirstByte);
  ASSERT_TRUE(peer.Held());
  int error = 0;
  EXPECT_EQ(LockFileHook(real_, LockTarget::kFirstByte, error), nullptr);
  EXPECT_TRUE(error == EAGAIN || error == EACCES) << error;
}

// A user who may read but not write is let through and told what a real run
// could not do.
TEST_F(NoWriteHooksTest, WhatARealRunCouldNotDoIsRecorded) {
  ASSERT_EQ(chmod(real_.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.Sub("mail").c_str(), 0555), 0);
  before_ = StampOf(real_);
  mail_before_ = StampOf(dir_.Sub("mail"));
  if (access(real_.c_str(), W_OK) == 0) {
    GTEST_SKIP() << "SKIPPED: the files stay writable after chmod (running as root?); the "
                    "refusals cannot be shown here";
  }
  ClearNoWriteRefusals();
  std::unique_ptr<FileObject> f = OpenFileHook(real_, DiskFile::kReadWrite);
  ASSERT_EQ(f->Status, FileObject::kOk);
  EXPECT_EQ(ReadAll(*f, 10), "0123456789");
  f.reset();
  int error = 0;
  std::unique_ptr<FileLock> lock = LockFileHook(real_, LockTarget::kFirstByte, error);
  EXPECT_NE(lock, nullptr) << error;
  lock.reset();
  f = OpenFileHook(dir_.Sub("mail/2.$$$"), DiskFile::kCreateNew);
  EXPECT_EQ(f->Status, FileObject::kOk);
  f = OpenFileHook(real_, DiskFile::kReadWrite);  // the same again: noted once
  f.reset();
  EXPECT_EQ(PublishFile(dir_.Sub("mail/2.$$$"), dir_.Sub("mail/2.msg")), 0);

  const std::vector<NoWriteRefusal>& r = NoWriteRefusals();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(NoWriteRefusalCount(), 3u);
  EXPECT_EQ(r[0].name, real_);
  EXPECT_EQ(r[0].what, "write");
  EXPECT_EQ(r[0].error, EACCES);
  EXPECT_EQ(r[1].name, real_);
  EXPECT_EQ(r[1].what, "lock");
  EXPECT_EQ(r[2].name, dir_.Sub("mail"));
  EXPECT_EQ(r[2].what, "create a file in");
  ClearNoWriteRefusals();
  EXPECT_TRUE(NoWriteRefusals().empty());
  ASSERT_EQ(chmod(dir_.Sub("mail").c_str(), 0755), 0);
  mail_before_ = StampOf(dir_.Sub("mail"));
}

}  // namespace
}  // namespace tolkar
