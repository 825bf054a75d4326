#pragma once

// The problem lines of a run: each kind of failure or warning is written by
// one function here, on the console and in the log together, so that every
// such line reads the same wherever it arises.

#include <cstdint>
#include <string>

#include "app/run_state.h"
#include "support/durable_writes.h"

namespace tolkar {

// A message that cannot be opened, with its number and the base's status:
// "Unable to open message N, rc=#S".
void ReportUnopenedMessage(RunState& state, int32_t number);
// The same with the status given (one the base returned earlier).
void ReportUnopenedMessage(RunState& state, int32_t number, int32_t status);

// A message that cannot be written, with its number and the base's status:
// "Unable to write message N, rc=#S". `what` says in the log what was not
// written ("the reply to message 00000003 from \"Ann\"", "the mark of
// message 00000003").
void ReportUnwrittenMessage(RunState& state, int32_t number, const std::string& what);

// Selected messages left for a later run by "@maxreplies":
// "N message(s) wait for the next run (@maxreplies M).", and a log line.
void ReportWaiting(RunState& state);

// The base's last writes at its close failed:
// "Unable to write base SPEC, rc=#S" with the base's status.
void ReportUnwrittenBase(RunState& state);

// A barrier could not make the run's writes durable:
// "Unable to sync base SPEC, rc=#E" with the errno; the log names the file
// and what is left undone (`consequence`).
void ReportNotDurable(RunState& state, const DurableResult& result, const std::string& consequence);

}  // namespace tolkar
