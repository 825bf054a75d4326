#pragma once

// Runs the program under measurement as a child process and measures it.

#include <string>
#include <vector>

namespace tolkar::bench {

struct ChildResult {
  int exit_code = -1;   // -1 when the child did not exit normally
  int signal = 0;       // the signal that ended it, 0 when it exited
  double seconds = 0;   // wall time from fork until the child was reaped
  long max_rss_kb = 0;  // the child's peak resident set (ru_maxrss of wait4)
};

// Forks, and in the child changes to `dir`, points standard input and
// output at /dev/null (standard error stays, so failures are seen) and
// executes `program` with `args`. Waits for that child alone with wait4.
// A failed exec ends the child with exit code 127. BenchError when the
// fork or the wait fails.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir);

}  // namespace tolkar::bench
