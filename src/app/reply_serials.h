#pragma once

// Where the MSGID serials of a run's replies come from: the record that all
// runs of the machine share ("@serials FILE", or the default one), read and
// advanced once for as many replies as the run may write.

#include <cstdint>
#include <string>

#include "app/run_state.h"
#include "support/serial_record.h"

namespace tolkar {

// While it lives, new MSGID serials (NewMsgSerial) are taken from the run's
// record.
class ReplySerials {
 public:
  // Puts the run's record in use and reserves `count` serials in it, under
  // one lock and one write (in kReadOnly mode it is only read). A record
  // that cannot be used, or that held no serial, is reported once, through
  // ReportSerialRecordProblem, and the run goes on: its serials are then
  // still above the clock and above those of its address in the base.
  ReplySerials(RunState& state, int32_t count, SerialRecordMode mode = SerialRecordMode::kAdvance);
  // Stops using the record.
  ~ReplySerials();
  ReplySerials(const ReplySerials&) = delete;
  ReplySerials& operator=(const ReplySerials&) = delete;
};

// The run's record: "@serials", otherwise DefaultSerialRecordFile; empty
// when there is no home directory for the default.
std::string SerialRecordFileOf(const RunState& state);

// Reports a problem of the serial record as a warning about the
// configuration file ("answer.cfg: warning: " + the phrase) on standard
// error and in the log.
void ReportSerialRecordProblem(RunState& state, const std::string& problem);

}  // namespace tolkar
