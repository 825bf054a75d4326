/*
 * Starts one program in a forked child, waits for that process and turns its wait status, resource
 * usage and elapsed time into a ChildResult. Setup failures in the parent throw, while those in
 * the child show only as exit code 127.
 */
#include "bench/child_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "bench/bench_io.h"

namespace tolkar::bench {

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir) {
  // Everything the child needs is made before the fork: between fork and
  // exec it only makes system calls.
  std::vector<char*> argv;
  // argv holds pointers into the caller's strings, not copies, and execv needs the closing null
  // pointer.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) throw BenchError(std::string("cannot open /dev/null: ") + std::strerror(errno));

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(null_fd);
    throw BenchError(std::string("cannot fork: ") + std::strerror(err));
  }
  if (pid == 0) {
    // dup2 copies don't inherit close-on-exec, so descriptors 0 and 1 survive the exec while
    // null_fd itself closes. Because chdir comes first, a relative `program` is looked up from
    // `dir`.
    if (::chdir(dir.c_str()) != 0 || ::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0) _exit(127);
    ::execv(program.c_str(), argv.data());
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    _exit(127);
  }
  ::close(null_fd);

  int status = 0;
  struct rusage usage {};
  for (;;) {
    const pid_t got = ::wait4(pid, &status, 0, &usage);
    if (got == pid) break;
    if (got < 0 && errno == EINTR) continue;
    throw BenchError(std::string("cannot wait for ") + program + ": " + std::strerror(errno));
  }
  const auto stop = std::chrono::steady_clock::now();

  ChildResult result;
  result.seconds = std::chrono::duration<double>(stop - start).count();
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace tolkar::bench
