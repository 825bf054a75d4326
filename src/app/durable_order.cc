/*
 * Each barrier asks the file layer to make writes durable and turns a failure into a report plus
 * state.AnswerFailed. The two that come before marking also return false, and the caller then
 * skips the marks. The last one returns nothing, since no step depends on it.
 */
#include "app/durable_order.h"

#include "app/run_report.h"
#include "support/durable_writes.h"
#include "support/text.h"

namespace tolkar {

namespace {

// The console names the base; the log names the file too and says what is
// left undone (`consequence`).
void ReportNotDurable(RunState& state, const DurableResult& result,
                      const std::string& consequence) {
  const std::string rc = HexLong(static_cast<uint32_t>(result.error));
  // The file name is optional in the result; without one the log names the base alone.
  const std::string where = result.name.empty() ? std::string() : " (" + result.name + ")";
  ReportProblem(
      state, "Unable to sync base " + state.BaseSpec + ", rc=#" + rc + "\r\n",
      "unable to sync the base " + state.BaseSpec + where + ", rc=#" + rc + "; " + consequence);
  state.AnswerFailed = true;
}

}  // namespace

bool MakeRepliesDurable(RunState& state) {
  const DurableResult result = MakeWritesDurable();
  if (result.ok()) return true;
  ReportNotDurable(state, result, "the answered messages are left unmarked for the next run");
  return false;
}

bool MakeEarlierRepliesDurable(RunState& state) {
  // MakeWritesDurable would not do here, as this run did not write those replies.
  const DurableResult result = MakeOpenedFileSystemsDurable();
  if (result.ok()) return true;
  ReportNotDurable(state, result,
                   "the messages answered before are left unmarked for the next run");
  return false;
}

void MakeRunDurable(RunState& state) {
  const DurableResult result = MakeWritesDurable();
  if (!result.ok()) ReportNotDurable(state, result, "the last writes of the run may be lost");
}

}  // namespace tolkar
