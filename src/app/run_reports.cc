/*
 * Words the problems of a run and writes each one twice: a console line ending in CR LF, then a
 * log line whose end RunLog::Write adds. Where the base's status is shown without being passed in,
 * it is read from state.Base, which must be set by then. Nothing here sets state.AnswerFailed, so
 * that stays with the caller.
 */
#include "app/run_reports.h"

#include "support/runtime.h"
#include "support/text.h"

namespace tolkar {

namespace {

// The cast shows a negative value as its 32-bit pattern: -1 gives FFFFFFFF.
std::string Hex(int32_t v) { return HexLong(static_cast<uint32_t>(v)); }

}  // namespace

void ReportUnopenedMessage(RunState& state, int32_t number) {
  // The status is read at this moment, so call this before another operation on the base can
  // replace it, or pass a saved status to the overload below.
  ReportUnopenedMessage(state, number, state.Base->Status);
}

void ReportUnopenedMessage(RunState& state, int32_t number, int32_t status) {
  const std::string n = Hex(number);
  const std::string rc = Hex(status);
  ConsoleWrite("Unable to open message " + n + ", rc=#" + rc + "\r\n");
  state.Log.Write(RunLog::kFailure, "unable to open message " + n + ", rc=#" + rc);
}

void ReportUnwrittenMessage(RunState& state, int32_t number, const std::string& what) {
  const std::string rc = Hex(state.Base->Status);
  ConsoleWrite("Unable to write message " + Hex(number) + ", rc=#" + rc + "\r\n");
  // The log line carries the message number only if `what` names it.
  state.Log.Write(RunLog::kFailure, "unable to write " + what + ", rc=#" + rc);
}

void ReportWaiting(RunState& state) {
  const std::string n = LongToStr(state.MessagesWaiting);
  const std::string cap = LongToStr(state.MaxReplies);
  ConsoleWrite(n + " message(s) wait for the next run (@maxreplies " + cap + ").\r\n");
  state.Log.Write(RunLog::kMessage, n + " message(s) wait for the next run, @maxreplies " + cap);
}

void ReportUnwrittenBase(RunState& state) {
  const std::string rc = Hex(state.Base->Status);
  ConsoleWrite("Unable to write base " + state.BaseSpec + ", rc=#" + rc + "\r\n");
  state.Log.Write(RunLog::kFailure,
                  "unable to write the base " + state.BaseSpec + " at its close, rc=#" + rc);
}

void ReportNotDurable(RunState& state, const DurableResult& result,
                      const std::string& consequence) {
  // The errno is shown in hexadecimal like a base status, so 28 ends in 1C.
  const std::string rc = Hex(result.error);
  ConsoleWrite("Unable to sync base " + state.BaseSpec + ", rc=#" + rc + "\r\n");
  // The file name goes to the log alone; an empty one leaves out the parentheses too.
  const std::string where = result.name.empty() ? std::string() : " (" + result.name + ")";
  state.Log.Write(RunLog::kFailure, "unable to sync the base " + state.BaseSpec + where + ", rc=#" +
                                        rc + "; " + consequence);
}

}  // namespace tolkar
