/*
 * Drives real files in a temporary directory through the installed file hooks and checks each
 * outcome twice, by the object's Status and by reading the file back by name. Open goes through
 * OpenFileHook, the operations move one shared position, and a failure is kept in Status, which
 * blocks further work until ClearError. A file is mostly closed with reset or by leaving a block
 * before its final content is compared. The last cases turn to CopyFrom, which works between
 * different kinds of file, and to the hooks that report a file's creation and destruction.
 */
#include "support/disk_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/file_hooks.h"
#include "support/memory_file.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// The hooks are shared by the whole process, so they are put in before each case and taken out
// after it; nothing a case installs may leak into the next one.
class DiskFileTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFileHooks(); }
  void TearDown() override { UninstallFileHooks(); }

  std::unique_ptr<FileObject> Open(const std::string& name, uint32_t mode) {
    return OpenFileHook(name, mode);
  }
  // The cast is to a reference and throws std::bad_cast for anything but a DiskFile, so this works
  // on files from the plain hook, not on memory files or wrappers.
  static int Errno(FileObject& f) { return dynamic_cast<DiskFile&>(f).LastErrno(); }

  TempDir dir_;
};

// A mode that is not valid gives a null pointer, unlike a failed open, which gives an object with
// a Status. Callers have to tell the two apart before they touch the result.
TEST_F(DiskFileTest, ModesThatMakeNoObject) {
  for (uint32_t mode : {0u, 3u, 5u, 64u, 0x2000u, 0x2003u}) {
    EXPECT_EQ(Open(dir_.Sub("x"), mode), nullptr) << mode;
    EXPECT_FALSE(DiskFile::ValidMode(mode));
  }
  EXPECT_FALSE(test::FileExists(dir_.Sub("x")));
}

TEST_F(DiskFileTest, MissingFileFailsToOpenInEveryOpeningMode) {
  for (uint32_t mode : {DiskFile::kReadWrite, DiskFile::kReadOnly, DiskFile::kWriteOnly,
                        DiskFile::kReadOnly | DiskFile::kDenyWrite}) {
    auto f = Open(dir_.Sub("missing.jhr"), mode);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Status, FileObject::kOpenFailed) << mode;
    EXPECT_EQ(Errno(*f), ENOENT);
    // Every operation of a failed file does nothing.
    char buf[4] = {'a', 'b', 'c', 'd'};
    f->Read(buf, 4);
    // The read still clears the caller's buffer: "abcd" becomes four zero bytes, so stale content
    // cannot be mistaken for data from the file.
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
    f->Write("zz", 2);
    EXPECT_EQ(f->GetPos(), -1);
    EXPECT_EQ(f->GetSize(), -1);
    EXPECT_EQ(f->Status, FileObject::kOpenFailed);
  }
  EXPECT_FALSE(test::FileExists(dir_.Sub("missing.jhr")));
}

TEST_F(DiskFileTest, CreateMakesOrEmptiesTheFile) {
  auto f = Open(dir_.Sub("new.dat"), DiskFile::kCreate | DiskFile::kDenyWrite);
  ASSERT_EQ(f->Status, 0);
  f->Write("abcdef", 6);
  // Reading three bytes from position 2 gives "cde" and leaves the position at 5, while the size
  // stays 6.
  f->Seek(2);
  char buf[3];
  f->Read(buf, 3);  // created files are also readable
  EXPECT_EQ(std::string(buf, 3), "cde");
  EXPECT_EQ(f->GetPos(), 5);
  EXPECT_EQ(f->GetSize(), 6);
  f.reset();
  EXPECT_EQ(ReadFileText(dir_.Sub("new.dat")), "abcdef");

  auto again = Open(dir_.Sub("new.dat"), DiskFile::kCreate);
  EXPECT_EQ(again->Status, 0);
  EXPECT_EQ(again->GetSize(), 0);
}

// A new file is made only where no entry of the name exists: never over a
// file another program made meanwhile, never through a symbolic link.
TEST_F(DiskFileTest, CreateNewMakesOnlyAFileThatIsNotThere) {
  auto f = Open(dir_.Sub("new.msg"), DiskFile::kCreateNew);
  ASSERT_EQ(f->Status, 0);
  f->Write("abc", 3);
  f->Seek(1);
  char buf[2];
  f->Read(buf, 2);
  EXPECT_EQ(std::string(buf, 2), "bc");
  f.reset();

  WriteFileText(dir_.Sub("taken.msg"), "a tosser's message");
  ASSERT_EQ(symlink(dir_.Sub("outside/target").c_str(), dir_.Sub("dangling.msg").c_str()), 0);
  // The directory is made only after the dangling link into it. It has to exist, or an open that
  // followed the link would fail for want of a directory and the check on outside/target would
  // prove nothing.
  ASSERT_EQ(mkdir(dir_.Sub("outside").c_str(), 0777), 0);
  ASSERT_EQ(symlink(dir_.Sub("outside/existing").c_str(), dir_.Sub("link.msg").c_str()), 0);
  WriteFileText(dir_.Sub("outside/existing"), "elsewhere");
  struct Case {
    const char* name;
    int errno_value;
  } cases[] = {{"taken.msg", EEXIST}, {"dangling.msg", EEXIST}, {"link.msg", EEXIST},
               {"outside", EEXIST}};
  for (const Case& c : cases) {
    auto g = Open(dir_.Sub(c.name), DiskFile::kCreateNew);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Status, FileObject::kOpenFailed) << c.name;
    EXPECT_EQ(Errno(*g), c.errno_value) << c.name;
  }
  EXPECT_EQ(ReadFileText(dir_.Sub("new.msg")), "abc");
  EXPECT_EQ(ReadFileText(dir_.Sub("taken.msg")), "a tosser's message");
  EXPECT_EQ(ReadFileText(dir_.Sub("outside/existing")), "elsewhere");
  EXPECT_FALSE(test::FileExists(dir_.Sub("outside/target")));
}

// A file made without a name is in no listing while it is written, and
// appears whole under the name it is linked as; that name is never one that
// exists, and a file dropped before its link leaves nothing.
TEST_F(DiskFileTest, UnnamedFileAppearsOnlyWhenLinked) {
  WriteFileText(dir_.Sub("taken.msg"), "a tosser's message");
  ASSERT_EQ(symlink(dir_.Sub("outside").c_str(), dir_.Sub("dangling.msg").c_str()), 0);
  // Taken before the open and compared again after the writes: the name passed to Open is only
  // what Name() reports and is no entry in the directory.
  const std::vector<std::string> before = test::ListDir(dir_.path());
  auto f = Open(dir_.Sub("1.$$$"), DiskFile::kCreateNew | DiskFile::kUnnamed);
  ASSERT_EQ(f->Status, 0) << Errno(*f);
  auto& disk = dynamic_cast<DiskFile&>(*f);
  EXPECT_TRUE(disk.Unnamed());
  EXPECT_EQ(f->Name(), dir_.Sub("1.$$$"));
  f->Write("abcdef", 6);
  f->Seek(2);
  char buf[3];
  f->Read(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "cde");
  EXPECT_EQ(f->GetSize(), 6);
  EXPECT_EQ(test::ListDir(dir_.path()), before);

  // A refused link is not final. The file stays unnamed with its content intact, so the caller can
  // go on to another name, as happens with 2.msg below.
  for (const char* taken : {"taken.msg", "dangling.msg"}) {
    EXPECT_EQ(LinkUnnamedFileHook(*f, dir_.Sub(taken)), EEXIST) << taken;
    EXPECT_TRUE(disk.Unnamed());
  }
  EXPECT_EQ(LinkUnnamedFileHook(*f, dir_.Sub("2.msg")), 0);
  EXPECT_FALSE(disk.Unnamed());
  // Named now: it is not linked again, and it goes on being the open file.
  EXPECT_EQ(LinkUnnamedFileHook(*f, dir_.Sub("3.msg")), EOPNOTSUPP);
  // The earlier read ended at position 5, so without this seek the "g" would replace the "f"
  // instead of following it.
  f->Seek(6);
  f->Write("g", 1);
  f.reset();
  EXPECT_EQ(ReadFileText(dir_.Sub("2.msg")), "abcdefg");
  EXPECT_EQ(ReadFileText(dir_.Sub("taken.msg")), "a tosser's message");
  EXPECT_FALSE(test::FileExists(dir_.Sub("outside")));

  auto dropped = Open(dir_.Sub("4.$$$"), DiskFile::kCreateNew | DiskFile::kUnnamed);
  ASSERT_EQ(dropped->Status, 0);
  dropped->Write("never published", 15);
  dropped.reset();
  EXPECT_EQ(test::ListDir(dir_.path()),
            (std::vector<std::string>{"2.msg", "dangling.msg", "taken.msg"}));

  // Only a disk file made without a name is linked so; a missing directory
  // makes none.
  auto named = Open(dir_.Sub("5.msg"), DiskFile::kCreateNew);
  // Both refusals come back as an error number from the hook, and neither may leave a 6.msg
  // behind.
  EXPECT_EQ(LinkUnnamedFileHook(*named, dir_.Sub("6.msg")), EOPNOTSUPP);
  auto memory = NewMemoryFileHook(kTextSizeHint);
  EXPECT_EQ(LinkUnnamedFileHook(*memory, dir_.Sub("6.msg")), EOPNOTSUPP);
  auto nowhere = Open(dir_.Sub("missing/1.$$$"), DiskFile::kCreateNew | DiskFile::kUnnamed);
  EXPECT_EQ(nowhere->Status, FileObject::kOpenFailed);
  EXPECT_EQ(Errno(*nowhere), ENOENT);
  EXPECT_FALSE(test::FileExists(dir_.Sub("6.msg")));
}

TEST_F(DiskFileTest, AccessOfTheOpeningModes) {
  WriteFileText(dir_.Sub("f"), "0123456789");
  {
    auto rw = Open(dir_.Sub("f"), DiskFile::kReadWrite);
    // Three bytes written at position 8 of a ten-byte file replace "89" and add one more, which
    // makes the size 11.
    rw->Seek(8);
    rw->Write("XYZ", 3);
    EXPECT_EQ(rw->Status, 0);
    EXPECT_EQ(rw->GetSize(), 11);
  }
  EXPECT_EQ(ReadFileText(dir_.Sub("f")), "01234567XYZ");
  {
    auto ro = Open(dir_.Sub("f"), DiskFile::kReadOnly);
    // The open itself succeeds; the wrong kind of access shows only at the operation, as kIoError
    // with EBADF.
    ro->Write("q", 1);
    EXPECT_EQ(ro->Status, FileObject::kIoError);
    EXPECT_EQ(Errno(*ro), EBADF);
  }
  {
    auto wo = Open(dir_.Sub("f"), DiskFile::kWriteOnly);
    char c;
    wo->Read(&c, 1);
    EXPECT_EQ(wo->Status, FileObject::kIoError);
    // Without this the write would be skipped, since the failed read is still in Status. That read
    // did not move the position, so the "w" lands on byte 0.
    wo->ClearError();
    wo->Write("w", 1);
    EXPECT_EQ(wo->Status, 0);
  }
  EXPECT_EQ(ReadFileText(dir_.Sub("f")), "w1234567XYZ");
}

TEST_F(DiskFileTest, ShortReadZeroFillsAndSticksUntilClearError) {
  WriteFileText(dir_.Sub("f"), "abc");
  auto f = Open(dir_.Sub("f"), DiskFile::kReadWrite);
  char buf[8];
  std::fill(std::begin(buf), std::end(buf), 'x');
  f->Read(buf, 8);
  EXPECT_EQ(f->Status, FileObject::kShortRead);
  EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));  // also the three bytes that were read
  // Sticky: nothing happens until ClearError.
  f->Seek(0);
  // Must be ignored like the seek before it; the file is compared with "abc" further down to prove
  // that no "ZZ" reached it.
  f->Write("ZZ", 2);
  EXPECT_EQ(f->GetPos(), -1);
  EXPECT_EQ(f->GetSize(), -1);
  std::fill(std::begin(buf), std::end(buf), 'x');
  f->Read(buf, 2);
  EXPECT_EQ(std::string(buf, 2), std::string(2, '\0'));
  EXPECT_EQ(f->Status, FileObject::kShortRead);
  f->ClearError();
  EXPECT_EQ(f->Status, 0);
  // The short read had used up the three bytes there were, and the seek to 0 made during the error
  // was dropped, so the position is 3 and not 0.
  EXPECT_EQ(f->GetPos(), 3);
  f->Seek(0);
  f->Read(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(ReadFileText(dir_.Sub("f")), "abc");

  f->Read(buf, 1);  // exactly at the end
  EXPECT_EQ(f->Status, FileObject::kShortRead);
}

TEST_F(DiskFileTest, NegativeSeekIsAnIoError) {
  WriteFileText(dir_.Sub("f"), "abc");
  auto f = Open(dir_.Sub("f"), DiskFile::kReadOnly);
  // The -1 that GetPos gives afterwards is the answer of any file in error, not the position that
  // was asked for.
  f->Seek(-1);
  EXPECT_EQ(f->Status, FileObject::kIoError);
  EXPECT_EQ(f->GetPos(), -1);
}

TEST_F(DiskFileTest, SeekPastTheEndThenWriteExtends) {
  auto f = Open(dir_.Sub("f"), DiskFile::kCreate);
  f->Seek(4);
  f->Write("x", 1);
  EXPECT_EQ(f->GetSize(), 5);
  f.reset();
  // The four skipped bytes read as zeros. The expected string needs its explicit length of 5, or
  // it would end at the first zero.
  EXPECT_EQ(ReadFileText(dir_.Sub("f")), std::string("\0\0\0\0x", 5));
}

TEST_F(DiskFileTest, TruncateCutsAtThePosition) {
  WriteFileText(dir_.Sub("f"), "abcdef");
  auto f = Open(dir_.Sub("f"), DiskFile::kReadWrite);
  f->Seek(2);
  // Truncate takes no length: the current position is the new size, so a caller must seek first.
  // Here the cut at 2 leaves "ab".
  f->Truncate();
  EXPECT_EQ(f->Status, 0);
  EXPECT_EQ(f->GetSize(), 2);
  f.reset();
  EXPECT_EQ(ReadFileText(dir_.Sub("f")), "ab");
}

// Writing to /dev/full fails with ENOSPC, which is reported as kShortWrite, whereas the EBADF of a
// read-only file gives kIoError. Systems without the device skip the case.
TEST_F(DiskFileTest, FullDiskIsShortWrite) {
  if (!test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto f = Open("/dev/full", DiskFile::kWriteOnly);
  ASSERT_EQ(f->Status, 0);
  f->Write("abc", 3);
  EXPECT_EQ(f->Status, FileObject::kShortWrite);
  EXPECT_EQ(Errno(*f), ENOSPC);
}

TEST_F(DiskFileTest, DirectoryDoesNotOpenAsAFile) {
  ASSERT_EQ(mkdir(dir_.Sub("sub").c_str(), 0755), 0);
  // POSIX lets a directory be opened for reading, so the read-only round is the one where the file
  // layer itself has to refuse.
  for (uint32_t mode : {DiskFile::kReadOnly, DiskFile::kReadWrite}) {
    auto f = Open(dir_.Sub("sub"), mode);
    EXPECT_EQ(f->Status, FileObject::kOpenFailed);
  }
}

TEST_F(DiskFileTest, NamesAreFoundWithoutRegardToCase) {
  ASSERT_EQ(mkdir(dir_.Sub("Mail").c_str(), 0755), 0);
  WriteFileText(dir_.Sub("Mail/area.jhr"), "JAM");
  // The names differ from the entries in the last part only, then in the directory too, and at
  // last also use backslashes as separators.
  const std::string asked[] = {dir_.Sub("Mail/AREA.JHR"), dir_.Sub("MAIL/Area.Jhr"),
                               dir_.path() + "\\mail\\AREA.JHR"};
  for (const std::string& name : asked) {
    auto f = Open(name, DiskFile::kReadOnly);
    ASSERT_EQ(f->Status, 0) << name;
    EXPECT_EQ(f->Name(), name);  // the name is kept as given
    EXPECT_EQ(f->GetSize(), 3);
  }
  // A new file in a directory found without regard to case.
  auto created = Open(dir_.Sub("MAIL/AREA.JDX"), DiskFile::kCreate);
  EXPECT_EQ(created->Status, 0);
  created.reset();
  // The directory is matched to the existing "Mail", but the new entry has nothing to match and
  // keeps the capitals it was asked for with.
  EXPECT_TRUE(test::FileExists(dir_.Sub("Mail/AREA.JDX")));
}

// Notes the size of each request instead of moving data, which shows how CopyFrom splits its work
// into reads of the source and writes to the target.
class RecordingFile : public FileObject {
 public:
  RecordingFile() : FileObject("rec", 0) {}
  void Read(void* buf, uint32_t count) override {
    reads.push_back(count);
    std::memset(buf, 'r', count);
  }
  void Write(const void*, uint32_t count) override { writes.push_back(count); }
  std::vector<uint32_t> reads, writes;
};

// 2500 bytes go as 1024 + 1024 + 452, with one write for each read. A count of 0 adds no write, so
// the total stays at three.
TEST(CopyFromTest, MovesPiecesOfAtMost1024Bytes) {
  RecordingFile src, dst;
  dst.CopyFrom(src, 2500);
  EXPECT_EQ(src.reads, (std::vector<uint32_t>{1024, 1024, 452}));
  EXPECT_EQ(dst.writes, (std::vector<uint32_t>{1024, 1024, 452}));
  dst.CopyFrom(src, 0);
  EXPECT_EQ(dst.writes.size(), 3u);
}

TEST_F(DiskFileTest, CopyFromDiskIntoMemory) {
  std::string data;
  // The byte values wrap around and differ from their neighbours, so a copy begun a few bytes off
  // would not match.
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 7));
  WriteFileText(dir_.Sub("f"), data);
  auto disk = Open(dir_.Sub("f"), DiskFile::kReadOnly);
  auto mem = NewMemoryFileHook(kTextSizeHint);
  // CopyFrom starts at the source's current position: from 10, the 2990 bytes asked for reach
  // exactly to the end of the 3000.
  disk->Seek(10);
  mem->CopyFrom(*disk, 2990);
  EXPECT_EQ(mem->GetSize(), 2990);
  std::string back(2990, '\0');
  // The copy leaves the memory file positioned after what it wrote, so it has to be rewound before
  // it is read back.
  mem->Seek(0);
  mem->Read(back.data(), 2990);
  EXPECT_EQ(back, data.substr(10));
}

TEST(FileHooksTest, CreatedAndDestroyedHooksSeeEveryFile) {
  InstallFileHooks();
  std::vector<std::string> events;
  // Both hooks hold a reference to the local events, so they must not be called once this case has
  // returned.
  FileCreatedHook = [&](const std::string& name, uint32_t mode, FileObject&) {
    events.push_back("+" + name + ":" + std::to_string(mode));
  };
  FileDestroyedHook = [&](FileObject& f) { events.push_back("-" + f.Name()); };
  {
    // The inner block destroys both files while the hooks are still in place. Locals go in reverse
    // order, so the disk file's "-" event comes before the memory file's. The failed open is
    // reported like any other.
    auto mem = NewMemoryFileHook(kTextSizeHint);
    auto disk = OpenFileHook("/nonexistent-dir/x", DiskFile::kReadOnly);
    EXPECT_NE(dynamic_cast<MemoryFile*>(mem.get()), nullptr);
    EXPECT_EQ(disk->Status, FileObject::kOpenFailed);
  }
  UninstallFileHooks();
  EXPECT_EQ(events, (std::vector<std::string>{"+:0", "+/nonexistent-dir/x:4", "-/nonexistent-dir/x", "-"}));
}

}  // namespace
}  // namespace tolkar
