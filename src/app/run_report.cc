/*
 * Turns problems and diagnostics into single lines for the console or standard error, and for the
 * log. ReportProblem follows state.Reports, while ReportDiagnostic ignores it and uses standard
 * error in both forms.
 */
#include "app/run_report.h"

#include "app/run_state.h"
#include "support/runtime.h"
#include "support/text.h"

namespace tolkar {

namespace {

// The text of a console line without the line end it carries (CR LF, CR or
// none).
std::string_view WithoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string DiagnosticLine(const Diagnostic& d) {
  std::string line = d.where.file;
  if (d.where.line > 0) line.append(":").append(LongToStr(d.where.line));
  line.append(d.severity == Severity::kError ? ": error: " : ": warning: ").append(d.text);
  if (!d.included_from.file.empty()) {
    line.append(" (included from ")
        .append(d.included_from.file)
        .append(":")
        .append(LongToStr(d.included_from.line))
        .append(")");
  }
  return line;
}

void ReportProblem(RunState& state, std::string_view console_text, std::string_view log_text) {
  if (state.Reports == ReportForm::kConsole) {
    ConsoleWrite(console_text);
  } else {
    // The text's own line end is cut so that one LF ends the line: with answer.cfg as ConfigName,
    // "x\r\n" becomes "answer.cfg: x\n".
    ErrorWrite(state.ConfigName + ": " + std::string(WithoutLineEnd(console_text)) + "\n");
  }
  // The log gets its line in either form; an empty log_text keeps the problem out of it.
  if (!log_text.empty()) state.Log.Write(RunLog::kFailure, std::string(log_text));
}

void ReportDiagnostic(RunState& state, const Diagnostic& d) {
  const std::string line = DiagnosticLine(d);
  // The LF is added only here, as RunLog::Write ends its line itself.
  ErrorWrite(line + "\n");
  state.Log.Write(d.severity == Severity::kError ? RunLog::kFailure : RunLog::kWarning, line);
}

}  // namespace tolkar
