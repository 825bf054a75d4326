/*
 * Puts a record of serials in use for as long as one object lives and takes it out again at
 * destruction. The problem callback refers to the RunState, which must therefore outlive that
 * object.
 */
#include "app/reply_serials.h"

#include <memory>

#include "app/run_report.h"
#include "support/date_time.h"
#include "support/runtime.h"

namespace tolkar {

ReplySerials::ReplySerials(RunState& state, int32_t count, SerialRecordMode mode) {
  auto report = [&state](const std::string& problem) { ReportSerialRecordProblem(state, problem); };
  const std::string file = SerialRecordFileOf(state);
  if (file.empty()) {
    UseSerialRecord(nullptr, {});
    report(
        "there is no home directory for the default serial record (@serials names "
        "another): the serials of this run are not recorded");
    return;
  }
  UseSerialRecord(std::make_unique<SerialRecord>(file, mode), report);
  // A count of -1 would become 4294967295 in the cast, so zero and negative counts reserve
  // nothing.
  if (count > 0) ReserveMsgSerials(static_cast<uint32_t>(count));
}

// The empty callback replaces the one that refers to the run's state.
ReplySerials::~ReplySerials() { UseSerialRecord(nullptr, {}); }

std::string SerialRecordFileOf(const RunState& state) {
  return state.HasSerialsFile ? state.SerialsFileName : DefaultSerialRecordFile();
}

void ReportSerialRecordProblem(RunState& state, const std::string& problem) {
  // About the configuration's record, so told as a warning about the file.
  ReportDiagnostic(state, Diagnostic{SourceLine{state.ConfigName, 0}, Severity::kWarning, problem});
}

}  // namespace tolkar
