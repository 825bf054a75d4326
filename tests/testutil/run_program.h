#pragma once

// Runs a program (by default the built `tolkar`) as a separate process in a
// given directory and captures its standard output byte for byte.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tolkar::test {

struct RunResult {
  int exit_code = -1;  // the exit status, or 128 + signal number
  std::string out;     // standard output, exactly as written
  std::string err;     // standard error
};

// Runs `program` with `args` in directory `cwd` (standard input is empty).
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd);

// A program started by StartProgram and not yet waited for.
struct StartedProgram {
  pid_t pid = -1;
  int out_fd = -1;  // unlinked files that receive its output
  int err_fd = -1;
  bool reaped = false;  // ended, and its exit code taken by ProgramEnded
  int exit_code = -1;
};

// Starts `program` with `args` in directory `cwd` (standard input empty,
// standard output and error into files of their own) and returns at once,
// so that several programs can be running at the same time.
StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd);
// Whether a started program has ended (it is reaped then; WaitProgram
// still gives its result).
bool ProgramEnded(StartedProgram& started);
// Waits for a started program and collects its exit code and output.
RunResult WaitProgram(StartedProgram& started);

// Runs the built tolkar binary.
RunResult RunTolkarBinary(const std::vector<std::string>& args, const std::string& cwd);

// The path of the built tolkar binary.
std::string TolkarBinary();

// The committed test data directory (tests/data).
std::string TestDataDir();

}  // namespace tolkar::test
