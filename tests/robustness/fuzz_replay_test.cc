// Every input that ever made a fuzz target crash, hang, leak or trap is kept in
// tests/data/robustness/crashes/<target>/ and replayed here through the
// target's own entry function (tools/fuzz/fuzz_entries.h), each in a child
// process with a time limit, so that one that still fails is reported by
// name instead of taking the test program down.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_entries.h"
#include "testutil/run_program.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

namespace fs = std::filesystem;

// A replay that takes longer than this is a hang: every input here runs in
// milliseconds once its fault is mended.
constexpr unsigned kSecondsPerInput = 5;

// "" when the entry ran to its end; otherwise what went wrong. The entry's
// scratch files go under `scratch` (the child ends without cleaning up).
std::string ReplayInChild(fuzz::Entry entry, const Bytes& input, const std::string& scratch) {
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    setenv("TMPDIR", scratch.c_str(), 1);
    // Kept inputs also pass the stricter check of the base targets.
    setenv("TOLKAR_FUZZ_SETTLED", "1", 1);
    alarm(kSecondsPerInput);
    entry(input.data(), input.size());
    _exit(0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "waitpid failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    return "still running after " + std::to_string(kSecondsPerInput) + " seconds";
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit code " + std::to_string(WEXITSTATUS(status));
}

TEST(FuzzReplay, EveryKeptInputRunsCleanThroughItsTarget) {
  const std::string root = TestDataDir() + "/robustness/crashes";
  int replayed = 0;
  for (const auto& dir : fs::directory_iterator(root)) {
    if (!dir.is_directory()) continue;
    const std::string target = dir.path().filename().string();
    const fuzz::Entry entry = fuzz::EntryByName(target);
    ASSERT_NE(entry, nullptr) << "no fuzz target named " << target;
    for (const std::string& name : ListDir(dir.path().string())) {
      const std::string path = dir.path().string() + "/" + name;
      TempDir scratch;
      EXPECT_EQ(ReplayInChild(entry, ReadFileBytes(path), scratch.path()), "")
          << target << "/" << name;
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

// The framing that the base targets read: what FrameBaseFrom makes of a
// base on disk is split back into the same files.
TEST(FuzzReplay, FramingSplitsBackIntoTheFilesOfTheBase) {
  TempDir dir;
  WriteFileText(dir.Sub("area.jhr"), std::string("JAM\0header", 10));
  WriteFileText(dir.Sub("area.jdx"), "");
  fs::create_directory(dir.Sub("area.jdt"));
  WriteFileText(dir.Sub("area.jlr"), "last");
  const std::string framed = fuzz::FrameBaseFrom(fuzz::Format::kJam, dir.Sub("area"));
  uint8_t options = 0;
  std::vector<std::string> sections;
  fuzz::SplitInput(framed, options, sections);
  EXPECT_EQ(options, fuzz::kOptionLowerCase);
  EXPECT_EQ(sections, (std::vector<std::string>{std::string("JAM\0header", 10), "",
                                                std::string(fuzz::kDirectoryMark), "last"}));

  fs::create_directories(dir.Sub("mail"));
  WriteFileText(dir.Sub("mail/2.msg"), "two");
  WriteFileText(dir.Sub("mail/lastread"), "");
  fuzz::SplitInput(fuzz::FrameBaseFrom(fuzz::Format::kMsg, dir.Sub("mail")), options, sections);
  EXPECT_EQ(sections, (std::vector<std::string>{"2.msg\ntwo", "lastread\n"}));
}

}  // namespace
}  // namespace tolkar::test
