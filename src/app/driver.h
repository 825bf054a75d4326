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
// Something of the run was not done or not written: a message that could
// not be opened, a reply or a mark that could not be written, the base's
// last write at its close. What was left is done by the next run.
inline constexpr int kExitNotAllAnswered = 1;
inline constexpr int kExitNoDataFile = 252;
inline constexpr int kExitNoBase = 253;
// The configuration file cannot be opened, or it is refused (and, for
// --check, something it names cannot be used).
inline constexpr int kExitNoConfiguration = 254;
inline constexpr int kExitSyntax = 255;

// The exit code of several runs: the most serious of theirs, in the order
// 255, 254, 253, 252, 1, 0 (and 217, which ends the process at once).
int WorseExit(int a, int b);

// The options of the command line. They are recognised wherever they stand
// and only spelled exactly so; any other argument, "-x", "--Help", "-" or
// "--" too, names a configuration file (a file called "-q" is given as
// "./-q").
//
// A help or version option prints its text alone, without the banner, and
// the program ends with kExitOk: it is a question to the program, not a
// run; no configuration is read then.
inline constexpr std::string_view kHelpOption = "-h";
inline constexpr std::string_view kHelpOptionLong = "--help";
inline constexpr std::string_view kVersionOption = "-V";
inline constexpr std::string_view kVersionOptionLong = "--version";
// Nothing on standard output; every problem on standard error, one line
// naming its configuration file.
inline constexpr std::string_view kQuietOption = "-q";
inline constexpr std::string_view kQuietOptionLong = "--quiet";
// Checks the configurations and what they name without writing anything.
inline constexpr std::string_view kCheckOption = "--check";

// What the help options print. Unlike the console lines of a run, these
// texts end their lines in LF alone: they are new, and read in a terminal
// or by scripts on the system, never compared with older output.
inline constexpr char kUsageText[] =
    "Usage: tolkar [-q] CONFIGFILE...\n"
    "       tolkar [-q] --check CONFIGFILE...\n"
    "       tolkar -h | --help\n"
    "       tolkar -V | --version\n"
    "\n"
    "Answers the messages of FidoNet message bases (JAM, Squish or *.MSG)\n"
    "that are addressed to the names in each CONFIGFILE and not answered yet,\n"
    "and marks each one it answered. A CONFIGFILE names the base, the names\n"
    "to answer, who signs the replies and the lines of the reply; relative\n"
    "paths in it start at the current directory. Several files are run one\n"
    "after the other; the exit code is the most serious of theirs.\n"
    "\n"
    "  -q, --quiet    print nothing unless something needs attention; every\n"
    "                 problem is one line on standard error naming its file\n"
    "      --check    read each CONFIGFILE, open what it names for reading,\n"
    "                 write nothing, say what was found; exit 0 when all of\n"
    "                 it is usable, 254 when not\n"
    "  -h, --help     print this text and exit\n"
    "  -V, --version  print the name and version and exit\n"
    "\n"
    "The manual page tells the rest: man tolkar\n";
// What the version options print: the name and the version.
inline constexpr char kVersionText[] = TOLKAR_PRODUCT "\n";

struct RunOptions {
  // When false the file hooks already installed are kept, so that a test can
  // run a whole run over fault-injecting hooks. (--check installs the
  // write-nothing hooks only when this is true.)
  bool install_file_hooks = true;
  // A fixed seed for the data-line draw; by default it comes from the time
  // of day.
  std::optional<uint32_t> random_seed{};
};

// Performs the runs of `tolkar` that `args` (the command-line arguments
// after the program name) ask for and returns the exit code: 0 after
// printing kUsageText or kVersionText for an option, 255 without a
// configuration file, otherwise the worst (WorseExit) of the runs' codes.
// One run per configuration file, in the order given, each independent of
// the others (its own base, lock, data file and log lines): 254 when the
// configuration cannot be opened or is refused, 252 when the data file
// cannot be opened, 253 when the base cannot be opened, 1 when something of
// the run was not done or not written, 0 otherwise. The banner and the
// farewell line are printed once. All output goes through ConsoleWrite and,
// for problems, the functions of run_report.h. Every run keeps its state
// in a RunState of its own and releases the base and the data file before
// it returns, so runs can follow each other in one process.
int RunTolkar(const std::vector<std::string>& args);
int RunTolkar(const std::vector<std::string>& args, const RunOptions& options);

}  // namespace tolkar
