#include "app/durable_order.h"

#include "app/run_reports.h"
#include "msgbase/factory.h"
#include "support/durable_writes.h"

namespace tolkar {

bool MakeRepliesDurable(RunState& state) {
  const DurableResult result = MakeWritesDurable();
  if (result.ok()) return true;
  ReportNotDurable(state, result, "the answered messages are left unmarked for the next run");
  state.WriteFailed = true;
  return false;
}

bool MakeEarlierRepliesDurable(RunState& state) {
  const DurableResult result = MakeOpenedFileSystemsDurable();
  if (result.ok()) return true;
  ReportNotDurable(state, result,
                   "the messages answered before are left unmarked for the next run");
  state.WriteFailed = true;
  return false;
}

void CloseBaseDurably(RunState& state) {
  if (!state.Base) return;
  // Close sets Status when one of its writes fails; a status left from
  // an earlier operation must not be taken for that.
  state.Base->Status = 0;
  state.Base->Close();
  if (state.Base->Status != 0) {
    ReportUnwrittenBase(state);
    state.WriteFailed = true;
  }
  const DurableResult result = MakeWritesDurable();
  if (!result.ok()) {
    ReportNotDurable(state, result, "the last writes of the run may be lost");
    state.WriteFailed = true;
  }
  CloseBase(state.Base);
}

}  // namespace tolkar
