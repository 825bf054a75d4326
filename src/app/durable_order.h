#pragma once

// The order in which a run's writes reach the disk. A mark says that a
// message has its reply, so the reply must be durable before the mark is
// written: the run writes its replies, makes them durable at one barrier,
// writes the marks, closes the base and makes that durable at a second.
// A power cut then leaves at worst a reply whose message is unmarked, which
// the next run recognises and marks. The barriers use the durable-write
// record of the file layer (support/durable_writes.h); the formats know
// nothing of them. A barrier that fails is reported ("Unable to sync base
// SPECIFIER, rc=#ERRNO", run_report.h) and the run ends with exit code 1.

#include "app/run_state.h"

namespace tolkar {

// The barrier after the replies of this run: false (reported) when they
// could not be made durable; their marks must then not be written.
bool MakeRepliesDurable(RunState& state);

// The barrier before marking messages whose replies an earlier run wrote:
// those replies are in files this run read but has not written, so the
// file systems of the files it opened are made durable whole. False
// (reported) when that failed.
bool MakeEarlierRepliesDurable(RunState& state);

// The barrier after the base is closed: what the run wrote since the last
// one (the marks, the base's last writes). Reported when it fails.
void MakeRunDurable(RunState& state);

}  // namespace tolkar
