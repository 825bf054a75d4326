#pragma once

// Where the problem lines of a run go, and the diagnostics about its
// configuration.
//
// Progress lines ("> encountered message ...", the banner) are written with
// ConsoleWrite. Every problem line (a message, base, data file or
// configuration that cannot be opened or written) goes through
// ReportProblem, by way of one function per kind of line, so that the run's
// ReportForm sends all of them to one place:
//
//  - kConsole, a run as it always was: the line on standard output, byte for
//    byte as ever (its own CR LF, or none);
//  - kNamedLines (the quiet mode and the check): on standard error, one line
//    each ended by LF, naming the configuration file,
//      answer.cfg: Unable to open message 00000004, rc=#00003008
//
// A problem is also written to the run's log, when it has one.
//
// Diagnostics about the configuration itself name the file and the line
// they are about and always go to standard error, one line each:
//
//   answer.cfg:7: warning: "@orgin" is ...
//   common.inc:3: error: ... (included from answer.cfg:2)
//   answer.cfg: warning: no @to line: ...   (about the file as a whole)

#include <cstdint>
#include <string>
#include <string_view>

namespace tolkar {

struct RunState;

// A line of a configuration file: the file as it was opened and the line's
// number, from 1; 0 stands for the file as a whole.
struct SourceLine {
  std::string file;
  int32_t line = 0;
};

enum class Severity { kWarning, kError };

struct Diagnostic {
  SourceLine where;
  Severity severity = Severity::kWarning;
  std::string text;
  // For a line of an included file: the "@include" line of the
  // configuration file that led to it (an empty file otherwise), so that
  // the run it belongs to is named too.
  SourceLine included_from{};
};

// "FILE:LINE: warning: TEXT" (or "FILE: error: TEXT" for the whole file),
// followed by " (included from CONFIG:LINE)" for a line of an included
// file; without a line end.
std::string DiagnosticLine(const Diagnostic& d);

enum class ReportForm { kConsole, kNamedLines };

// Writes a problem line: `console_text` as the console has it, or in the
// named form; `log_text`, when not empty, as a failure line of the log.
void ReportProblem(RunState& state, std::string_view console_text, std::string_view log_text);

// Writes a diagnostic to standard error and, as a failure or warning line,
// to the log.
void ReportDiagnostic(RunState& state, const Diagnostic& d);

}  // namespace tolkar
