#pragma once

// Runs a program (by default the built `tolkar`) as a separate process in a
// given directory and captures its standard output byte for byte.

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

// Runs the built tolkar binary.
RunResult RunTolkarBinary(const std::vector<std::string>& args, const std::string& cwd);

// The path of the built tolkar binary.
std::string TolkarBinary();

// The committed test data directory (tests/data).
std::string TestDataDir();

}  // namespace tolkar::test
