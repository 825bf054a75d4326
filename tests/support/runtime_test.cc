/*
 * Tests the fatal stop with exit code 217, console output and the random number helpers. Since a
 * fatal stop ends the process, such calls run in a forked child whose standard output goes through
 * a pipe to the parent, which then compares text and exit code. Console sink and random tests run
 * in the test process itself.
 */
#include "support/runtime.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "support/file_hooks.h"
#include "support/memory_file.h"

namespace tolkar {
namespace {

// The defaults, -1 and no text, are what a caller sees when the pipe or the fork fails, so they
// match no expected result.
struct ChildResult {
  int exit_code = -1;
  std::string out;
};

// Runs `body` in a child process with its standard output caught, so that
// what the program writes to file descriptor 1 and its exit code can be
// looked at.
ChildResult RunInChild(const std::function<void()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    body();
    // Reached only when body returns, so a call that fails to stop the program shows as 0. Using
    // _exit keeps the child from running the exit handlers and flushing the stdio buffers copied
    // from the parent.
    _exit(0);
  }
  // The parent must give up its own write end, or read would never report the end of the data and
  // the loop would hang.
  close(fds[1]);
  ChildResult r;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained; the other way round, a child blocked on a full pipe
  // would never exit. A signal that interrupts the wait only repeats it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return r;
  }
  // A child killed by a signal gives 128 plus its number, so a crash with SIGSEGV (11 on Linux)
  // reads as 139, not 217.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Overrides nothing, so calls on it reach the base class's own versions of the methods.
class Abstract : public FileObject {
 public:
  Abstract() : FileObject("abstract", 0) {}
};

TEST(RunTimeError217Test, PrintsTheLineAndExitsWith217) {
  ChildResult r = RunInChild([] {
    ConsoleWrite("before\r\n");
    RunTimeError217();
  });
  EXPECT_EQ(r.exit_code, 217);
  EXPECT_EQ(r.out, "before\r\nRuntime error 217\r\n");
}

TEST(RunTimeError217Test, WhatStopsTheProgram) {
  struct Case {
    const char* what;
    std::function<void()> body;
  } cases[] = {
      {"open before install", [] { UninstallFileHooks(); OpenFileHook("x", 4); }},
      {"memory file before install", [] { UninstallFileHooks(); NewMemoryFileHook(kTextSizeHint); }},
      {"dir search before install", [] { UninstallFileHooks(); NewDirSearchHook(); }},
      {"rename before install", [] { UninstallFileHooks(); RenameFileHook("a", "b"); }},
      {"erase before install", [] { UninstallFileHooks(); EraseFileHook("a"); }},
      {"mkdir before install", [] { UninstallFileHooks(); MakeDirHook("a"); }},
      {"ClearError of a memory file", [] { MemoryFile f; f.ClearError(); }},
      {"abstract Read", [] { Abstract f; char c; f.Read(&c, 1); }},
      {"abstract Write", [] { Abstract f; f.Write("c", 1); }},
      {"abstract Seek", [] { Abstract f; f.Seek(0); }},
      {"abstract GetPos", [] { Abstract f; f.GetPos(); }},
      {"abstract GetSize", [] { Abstract f; f.GetSize(); }},
      {"abstract Truncate", [] { Abstract f; f.Truncate(); }},
      {"abstract ClearError", [] { Abstract f; f.ClearError(); }},
  };
  for (const Case& c : cases) {
    // Each body gets its own process, so hooks uninstalled in one row stay installed or not in the
    // parent as before.
    ChildResult r = RunInChild(c.body);
    EXPECT_EQ(r.exit_code, 217) << c.what;
    EXPECT_EQ(r.out, "Runtime error 217\r\n") << c.what;
  }
  // Flush is provided by every file: nothing is buffered.
  ChildResult flush = RunInChild([] { Abstract f; f.Flush(); });
  EXPECT_EQ(flush.exit_code, 0);
}

TEST(ConsoleTest, WritesBytesAsTheyAreOrToTheSink) {
  // The explicit length keeps the zero byte and what follows it; without it the string would end
  // after the line feed.
  const std::string bytes("a\r\n\0\xff", 5);
  ChildResult r = RunInChild([&] { ConsoleWrite(bytes); });
  EXPECT_EQ(r.out, bytes);

  std::string caught;
  SetConsoleSink([&](std::string_view s) { caught.append(s); });
  ConsoleWrite("one ");
  ConsoleWrite("two");
  // The sink refers to the local string caught, so it has to be removed before this function
  // returns.
  SetConsoleSink(nullptr);
  EXPECT_EQ(caught, "one two");
}

TEST(RandomTest, RangeAndSeed) {
  SeedRandom(12345);
  std::vector<int32_t> first;
  for (int i = 0; i < 200; ++i) {
    int32_t v = RandomInRange(3, 7);
    EXPECT_GE(v, 3);
    EXPECT_LE(v, 7);
    first.push_back(v);
  }
  SeedRandom(12345);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(RandomInRange(3, 7), first[static_cast<std::size_t>(i)]);
  // Both bounds are inclusive, so a range of one value is valid and yields that value.
  EXPECT_EQ(RandomInRange(5, 5), 5);
  SeedRandomFromTime();
}

}  // namespace
}  // namespace tolkar
