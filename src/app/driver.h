#pragma once

// The program's run from start to exit code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/version.h"

namespace tolkar {

// Exit codes of a run.
inline constexpr int kExitOk = 0;
// Something of the run was not done or not written: a reply, a mark, the
// base's last writes at its close, a barrier that makes the writes durable,
// a message that could not be opened again to be answered. The next run
// does what is left.
inline constexpr int kExitNotAllAnswered = 1;
inline constexpr int kExitNoDataFile = 252;
inline constexpr int kExitNoBase = 253;
inline constexpr int kExitNoConfiguration = 254;
inline constexpr int kExitSyntax = 255;

// The options of the command line. Each is recognised only as the first
// argument and only spelled exactly so; any other first argument, "-x" or
// "--Help" too, names the configuration file (a file called "-h" is given
// as "./-h"). The help and version options print their text alone, without
// the banner, and the run ends with kExitOk: they are questions to the
// program, not runs.
inline constexpr std::string_view kHelpOption = "-h";
inline constexpr std::string_view kHelpOptionLong = "--help";
inline constexpr std::string_view kVersionOption = "-V";
inline constexpr std::string_view kVersionOptionLong = "--version";
// A dry run: the configuration file follows; the base is read (and locked)
// as in a run, what a run would do is printed, and nothing is written.
inline constexpr std::string_view kDryRunOption = "-n";
inline constexpr std::string_view kDryRunOptionLong = "--dry-run";

// What the help options print. Unlike the console lines of a run, these
// texts end their lines in LF alone: they are new, and read in a terminal
// or by scripts on the system, never compared with older output.
inline constexpr char kUsageText[] =
    "Usage: tolkar CONFIGFILE\n"
    "       tolkar -n | --dry-run CONFIGFILE\n"
    "       tolkar -h | --help\n"
    "       tolkar -V | --version\n"
    "\n"
    "Answers the messages of one FidoNet message base (JAM, Squish or *.MSG)\n"
    "that are addressed to the names in CONFIGFILE and not answered yet, and\n"
    "marks each one it answered. CONFIGFILE names the base, the names to\n"
    "answer, who signs the replies and the lines of the reply; relative paths\n"
    "in it start at the current directory.\n"
    "\n"
    "  -n, --dry-run  read the base and print what a run would do with each\n"
    "                 message addressed to the configured names; write nothing\n"
    "  -h, --help     print this text and exit\n"
    "  -V, --version  print the name and version and exit\n"
    "\n"
    "The manual page tells the rest: man tolkar\n";
// What the version options print: the name and the version.
inline constexpr char kVersionText[] = TOLKAR_PRODUCT "\n";

struct RunOptions {
  // When false the file hooks already installed are kept, so that a test can
  // run a whole run over fault-injecting hooks.
  bool install_file_hooks = true;
  // A fixed seed for the data-line draw; by default it comes from the time
  // of day.
  std::optional<uint32_t> random_seed{};
};

// Performs one whole run of `tolkar` and returns its exit code: 0 after
// printing kUsageText or kVersionText for an option, 255 without an
// argument, 254 when the configuration file cannot be opened, 252 when
// the data file cannot be opened, 253 when the base cannot be opened, 1
// when a selected message could not be answered or something the run had to
// write is not written, 0 otherwise. `args` are the command-line arguments after the program name;
// only the first is used. All output goes through ConsoleWrite. The run
// keeps its state in a RunState of its own and releases the base and the
// data file before it returns, so runs can follow each other in one process.
int RunTolkar(const std::vector<std::string>& args);
int RunTolkar(const std::vector<std::string>& args, const RunOptions& options);

}  // namespace tolkar
