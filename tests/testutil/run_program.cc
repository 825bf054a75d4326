/*
 * Runs programs in child processes and collects their exit code and output. StartProgram returns a
 * handle with the pid and two output descriptors; ProgramEnded can poll it without blocking, and
 * WaitProgram waits if needed, reads the output and closes the descriptors. A child's status can
 * be fetched only once, so `reaped` records that a poll already took it. Output goes to files
 * because a full pipe would block a child that nobody is reading from.
 */
#include "testutil/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tolkar::test {
namespace {

std::string Slurp(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// An unlinked temporary file for a child's output; -1 on failure. It is
// closed on exec, so that programs started later do not inherit it.
int OutputFile(const char* kind) {
  // mkostemp replaces the X characters in place, so the string must be writable and afterwards
  // holds the name to unlink. The contents last until the final descriptor is closed.
  std::string tmpl = std::string("/tmp/tolkar-") + kind + "-XXXXXX";
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd >= 0) unlink(tmpl.c_str());
  return fd;
}

// The exit status as RunResult reports it: the exit code, or 128 + signal.
int ExitCodeOf(int status) {
  // A program killed by signal 9 is reported as 128 + 9 = 137.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd) {
  StartedProgram started;
  const int out_fd = OutputFile("out");
  const int err_fd = OutputFile("err");
  if (out_fd < 0 || err_fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    return started;
  }
  // Everything the child needs is prepared before the fork: it only makes
  // system calls.
  std::vector<char*> argv;
  // argv holds borrowed pointers into `program` and `args`, both of which outlive the fork. The
  // casts only satisfy execv's signature.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    close(out_fd);
    close(err_fd);
    return started;
  }
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    // The copies made by dup2 do not inherit close-on-exec, so the program keeps 0, 1 and 2 while
    // the original descriptors close.
    dup2(in, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // The directory changes before execv, so a relative program path is resolved against `cwd`.
    // Exit code 126 marks a failed chdir and 127 a failed exec. _exit skips the exit handlers and
    // stdio buffers copied from the test process.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  started.pid = pid;
  started.out_fd = out_fd;
  started.err_fd = err_fd;
  return started;
}

bool ProgramEnded(StartedProgram& started) {
  // A negative pid, as WaitProgram leaves it, counts as ended, so a polling loop stops.
  if (started.reaped || started.pid < 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(started.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // Set on a waitpid error too, with exit_code left as it was; further polling could not bring a
  // status.
  started.reaped = true;
  if (r == started.pid) started.exit_code = ExitCodeOf(status);
  return true;
}

RunResult WaitProgram(StartedProgram& started) {
  RunResult r;
  if (started.reaped) {
    r.exit_code = started.exit_code;
  } else if (started.pid > 0) {
    int status = 0;
    pid_t w;
    do {
      w = waitpid(started.pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w != started.pid) {
      ADD_FAILURE() << "waitpid failed";
    } else {
      r.exit_code = ExitCodeOf(status);
    }
  }
  // Clearing the pid and the descriptors means a second call neither waits nor reads again.
  started.pid = -1;
  if (started.out_fd >= 0) {
    // The child wrote through the same open file, so the shared position stands behind its output
    // and has to be rewound.
    lseek(started.out_fd, 0, SEEK_SET);
    r.out = Slurp(started.out_fd);
    close(started.out_fd);
    started.out_fd = -1;
  }
  if (started.err_fd >= 0) {
    lseek(started.err_fd, 0, SEEK_SET);
    r.err = Slurp(started.err_fd);
    close(started.err_fd);
    started.err_fd = -1;
  }
  return r;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd) {
  StartedProgram started = StartProgram(program, args, cwd);
  return WaitProgram(started);
}

std::string TolkarBinary() { return TOLKAR_BINARY; }

std::string TestDataDir() { return TOLKAR_TEST_DATA; }

RunResult RunTolkarBinary(const std::vector<std::string>& args, const std::string& cwd) {
  return RunProgram(TolkarBinary(), args, cwd);
}

}  // namespace tolkar::test
