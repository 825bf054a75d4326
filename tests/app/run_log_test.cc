// The log file of a run: whole lines, appended, also when two processes
// log into one file at the same time.

#include "app/run_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>

#include "support/date_time.h"
#include "support/file_hooks.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// The fixture holds the clock at one moment, so the expected lines can spell out their time in
// full; the process id is the one part taken from the running test.
class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    SetClockSource([] { return MsgDateTime{23, 59, 1, 0, 31, 12, 2005}; });
  }
  void TearDown() override { SetClockSource(nullptr); }
  TempDir dir_;
};

TEST_F(RunLogTest, LinesAreAppendedWithLevelTimeAndName) {
  const std::string name = dir_.Sub("tolkar.log");
  // The file already holds a line, and the full comparison below fails if Open truncates it.
  WriteFileText(name, "kept\n");
  RunLog log;
  int error = -1;
  ASSERT_TRUE(log.Open(name, error));
  log.Write(RunLog::kRunStartOrEnd, "start");
  log.Write(RunLog::kFailure, "unable to open message 00000003, rc=#00001002");
  log.Close();
  // A Write after Close must leave the file as it is; a third entry would break the comparison.
  log.Write(RunLog::kMessage, "not written: the log is closed");
  const std::string name_and_pid = "Tolkar[" + std::to_string(static_cast<long>(getpid())) + "]";
  // The level sets the first character of a line: + for kRunStartOrEnd, ! for kFailure and, in the
  // test of two processes, - for kMessage.
  EXPECT_EQ(ReadFileText(name),
            "kept\n"
            "+ 31 Dec 05 23:59:01 " +
                name_and_pid + " start\n" + "! 31 Dec 05 23:59:01 " + name_and_pid +
                " unable to open message 00000003, rc=#00001002\n");
}

TEST_F(RunLogTest, ALogThatCannotBeOpenedSaysWhy) {
  RunLog log;
  int error = 0;
  EXPECT_FALSE(log.Open(dir_.Sub("missing/tolkar.log"), error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(log.IsOpen());
  // The same object is opened again after a failure, and error must change from ENOENT to EISDIR.
  EXPECT_FALSE(log.Open(dir_.path(), error));  // a directory
  EXPECT_EQ(error, EISDIR);
}

// Two processes logging into one file at once: every line arrives whole,
// each with the id of the process that wrote it.
TEST_F(RunLogTest, TwoProcessesNeverMixALine) {
  const std::string name = dir_.Sub("shared.log");
  constexpr int kLines = 2000;
  const std::string tail(150, 'x');
  pid_t children[2] = {-1, -1};
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      RunLog log;
      int error = 0;
      if (!log.Open(name, error)) _exit(1);
      for (int i = 0; i < kLines; ++i) log.Write(RunLog::kMessage, std::to_string(c) + " " + tail);
      // _exit keeps the child from returning into the test runner and from running destructors the
      // parent still needs. It flushes no stdio buffers either, so each line must have left the
      // process within its Write.
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(ReadFileText(name));
  std::map<std::string, int> count;
  std::string line;
  while (std::getline(lines, line)) ++count[line];
  auto head = [](pid_t pid) {
    return "- 31 Dec 05 23:59:01 Tolkar[" + std::to_string(static_cast<long>(pid)) + "] ";
  };
  // The number of keys is checked first because operator[] below inserts a key that is missing.
  EXPECT_EQ(count.size(), 2u);
  EXPECT_EQ(count[head(children[0]) + "0 " + tail], kLines);
  EXPECT_EQ(count[head(children[1]) + "1 " + tail], kLines);
}

}  // namespace
}  // namespace tolkar
