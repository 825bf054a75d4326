#include "support/dir_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/file_hooks.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::FileExists;
using test::TempDir;
using test::WriteFileText;

bool IsDir(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs with the temporary directory as the current one, for the cases that
// are relative to it.
class DirOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    mkdir(dir_.Sub("Mail").c_str(), 0755);
    mkdir(dir_.Sub("empty").c_str(), 0755);
    WriteFileText(dir_.Sub("Mail/area.jhr"), "x");
  }
  void TearDown() override {
    if (chdir(old_cwd_) != 0) ADD_FAILURE() << "chdir back";
    UninstallFileHooks();
  }
  void EnterTemp() { ASSERT_EQ(chdir(dir_.path().c_str()), 0); }

  char old_cwd_[4096];
  TempDir dir_;
};

TEST_F(DirOpsTest, DirectoryExists) {
  struct Case {
    std::string dir;
    bool want;
  } cases[] = {
      {dir_.Sub("Mail"), true},
      {dir_.Sub("Mail/"), true},
      {dir_.path() + "\\Mail\\", true},
      {dir_.Sub("MAIL"), true},
      {dir_.Sub("empty"), true},  // "." is an entry
      {dir_.Sub("missing"), false},
      {dir_.Sub("Mail/area.jhr"), false},  // a file is no directory
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryExists(c.dir), c.want) << c.dir;
}

TEST_F(DirOpsTest, PathExists) {
  EXPECT_TRUE(PathExists(dir_.Sub("Mail/area.jhr")));
  EXPECT_TRUE(PathExists(dir_.Sub("mail/AREA.JHR")));
  EXPECT_FALSE(PathExists(dir_.Sub("Mail/area.jdx")));
  EXPECT_TRUE(PathExists(dir_.Sub("Mail/*.*")));
  EXPECT_TRUE(PathExists(dir_.Sub("Mail\\*.JHR")));
  EXPECT_FALSE(PathExists(dir_.Sub("Mail/*.SQD")));
  EXPECT_TRUE(PathExists(dir_.Sub("empty/*.*")));  // its "." entry
}

// A name without letters or wildcards has one spelling: it is answered
// without listing its directory (with no listing to be had, the answers
// stay the same), and as the listing answers it: links are followed and a
// dangling one is no entry.
TEST_F(DirOpsTest, PathExistsOfANameWithoutLettersReadsNoDirectory) {
  WriteFileText(dir_.Sub("Mail/17.$$$"), "x");
  ASSERT_EQ(symlink(dir_.Sub("Mail/17.$$$").c_str(), dir_.Sub("Mail/20.$$$").c_str()), 0);
  ASSERT_EQ(symlink(dir_.Sub("Mail/gone").c_str(), dir_.Sub("Mail/19.$$$").c_str()), 0);
  mkdir(dir_.Sub("Mail/21").c_str(), 0755);
  const struct {
    const char* path;
    bool want;
  } cases[] = {
      {"Mail/17.$$$", true},       {"MAIL\\17.$$$", true},   {"Mail/18.$$$", false},
      {"Mail/19.$$$", false},      {"Mail/20.$$$", true},    {"Mail/21", true},
      {"Mail/.", true},            {"missing/17.$$$", false}, {"Mail/area.jhr/1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PathExists(dir_.Sub(c.path)), c.want) << c.path;
  NewDirSearchHook = [] { return std::unique_ptr<DirSearch>(); };
  for (const auto& c : cases) EXPECT_EQ(PathExists(dir_.Sub(c.path)), c.want) << c.path;
  // A name with letters is still found by the listing.
  EXPECT_FALSE(PathExists(dir_.Sub("Mail/area.jhr")));
}

TEST_F(DirOpsTest, EraseFile) {
  EXPECT_TRUE(EraseFile(dir_.Sub("MAIL/AREA.JHR")));
  EXPECT_FALSE(FileExists(dir_.Sub("Mail/area.jhr")));
  EXPECT_FALSE(EraseFile(dir_.Sub("Mail/area.jhr")));
  EXPECT_FALSE(EraseFile(dir_.Sub("empty")));
  EXPECT_TRUE(IsDir(dir_.Sub("empty")));
}

TEST_F(DirOpsTest, ReplaceFileTakesTheTargetsNameAndPermissions) {
  WriteFileText(dir_.Sub("Mail/1.$$$"), "new");
  chmod(dir_.Sub("Mail/area.jhr").c_str(), 0640);
  // The target is found without regard to case, as every base file is.
  EXPECT_TRUE(ReplaceFile(dir_.Sub("Mail/1.$$$"), dir_.Sub("MAIL/AREA.JHR")));
  EXPECT_FALSE(FileExists(dir_.Sub("Mail/1.$$$")));
  EXPECT_EQ(test::ReadFileText(dir_.Sub("Mail/area.jhr")), "new");
  EXPECT_EQ(test::ListDir(dir_.Sub("Mail")), std::vector<std::string>{"area.jhr"});
  struct stat st {};
  ASSERT_EQ(stat(dir_.Sub("Mail/area.jhr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  EXPECT_FALSE(ReplaceFile(dir_.Sub("Mail/missing"), dir_.Sub("Mail/area.jhr")));
  EXPECT_EQ(test::ReadFileText(dir_.Sub("Mail/area.jhr")), "new");
}

// A new file goes under its name only where nothing of that name is:
// a file made meanwhile by another program, or a link, dangling or not,
// stays as it was and the caller learns that the name was taken.
TEST_F(DirOpsTest, PublishFileNeverReplacesAnEntry) {
  WriteFileText(dir_.Sub("Mail/7.msg"), "tossed meanwhile");
  ASSERT_EQ(mkdir(dir_.Sub("elsewhere").c_str(), 0777), 0);
  ASSERT_EQ(symlink(dir_.Sub("elsewhere/8.msg").c_str(), dir_.Sub("Mail/8.msg").c_str()), 0);
  for (const char* taken : {"Mail/7.msg", "Mail/8.msg", "MAIL/7.MSG"}) {
    WriteFileText(dir_.Sub("Mail/new.$$$"), "reply");
    EXPECT_EQ(PublishFile(dir_.Sub("Mail/new.$$$"), dir_.Sub(taken)), EEXIST) << taken;
    EXPECT_EQ(test::ReadFileText(dir_.Sub("Mail/new.$$$")), "reply") << taken;
  }
  EXPECT_EQ(test::ReadFileText(dir_.Sub("Mail/7.msg")), "tossed meanwhile");
  EXPECT_FALSE(FileExists(dir_.Sub("elsewhere/8.msg")));

  EXPECT_EQ(PublishFile(dir_.Sub("Mail/new.$$$"), dir_.Sub("Mail/9.msg")), 0);
  EXPECT_EQ(test::ReadFileText(dir_.Sub("Mail/9.msg")), "reply");
  EXPECT_FALSE(FileExists(dir_.Sub("Mail/new.$$$")));
  EXPECT_NE(PublishFile(dir_.Sub("Mail/missing"), dir_.Sub("Mail/10.msg")), 0);
  EXPECT_FALSE(FileExists(dir_.Sub("Mail/10.msg")));
}

TEST_F(DirOpsTest, MakeDirIgnoresFailures) {
  MakeDir(dir_.Sub("new/"));
  EXPECT_TRUE(IsDir(dir_.Sub("new")));
  MakeDir(dir_.Sub("new"));           // exists
  MakeDir(dir_.Sub("no/such/level"));  // a level above is missing
  EXPECT_FALSE(FileExists(dir_.Sub("no")));
  MakeDir("");
}

TEST_F(DirOpsTest, ForceDirectories) {
  // Every level there: nothing changes.
  EXPECT_TRUE(ForceDirectories(dir_.Sub("Mail")));
  EXPECT_EQ(test::ListDir(dir_.path()), (std::vector<std::string>{"Mail", "empty"}));
  // Three levels below an existing one, given in another case and with "\".
  EXPECT_TRUE(ForceDirectories(dir_.path() + "\\MAIL\\one\\two\\three\\"));
  EXPECT_TRUE(IsDir(dir_.Sub("Mail/one/two/three")));
  EXPECT_FALSE(FileExists(dir_.Sub("MAIL")));
  // Relative to the current directory, with "." and "..".
  EnterTemp();
  EXPECT_TRUE(ForceDirectories("a/./b/../c"));
  EXPECT_TRUE(IsDir(dir_.Sub("a/c")));
  EXPECT_FALSE(FileExists(dir_.Sub("a/b")));
  EXPECT_TRUE(ForceDirectories("/"));
}

TEST_F(DirOpsTest, ExtractDirAndExpandPath) {
  EnterTemp();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  struct Case {
    std::string path, dir, full;
  } cases[] = {
      {"/mail/area.jhr", "/mail", "/mail/area.jhr"},
      {"\\mail\\area.jhr", "/mail", "/mail/area.jhr"},
      {"area.jhr", here, here + "/area.jhr"},
      {"sub\\..\\x\\.\\area.jhr", here + "/x", here + "/x/area.jhr"},
      {"/a/b/", "/a/b", "/a/b/"},
      {"/a//b", "/a", "/a/b"},
      {"/../..", "", "/"},
      {"/file", "", "/file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractDir(c.path), c.dir) << c.path;
    EXPECT_EQ(ExpandPath(c.path), c.full) << c.path;
  }
}

}  // namespace
}  // namespace tolkar
