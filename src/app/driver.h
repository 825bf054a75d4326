#pragma once

// The program's run from start to exit code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolkar {

// Exit codes of a run.
inline constexpr int kExitOk = 0;
// A selected message was left unanswered (its reply could not be written);
// the next run answers it.
inline constexpr int kExitNotAllAnswered = 1;
inline constexpr int kExitNoDataFile = 252;
inline constexpr int kExitNoBase = 253;
inline constexpr int kExitNoConfiguration = 254;
inline constexpr int kExitSyntax = 255;

struct RunOptions {
  // When false the file hooks already installed are kept, so that a test can
  // run a whole run over fault-injecting hooks.
  bool install_file_hooks = true;
  // A fixed seed for the data-line draw; by default it comes from the time
  // of day.
  std::optional<uint32_t> random_seed{};
};

// Performs one whole run of `tolkar` and returns its exit code: 255 without
// an argument, 254 when the configuration file cannot be opened, 252 when
// the data file cannot be opened, 253 when the base cannot be opened, 1
// when a selected message could not be answered, 0 otherwise. `args` are the command-line arguments after the program name;
// only the first is used. All output goes through ConsoleWrite. The run
// keeps its state in a RunState of its own and releases the base and the
// data file before it returns, so runs can follow each other in one process.
int RunTolkar(const std::vector<std::string>& args);
int RunTolkar(const std::vector<std::string>& args, const RunOptions& options);

}  // namespace tolkar
