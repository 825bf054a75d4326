#pragma once

// What a dry run ("-n", "--dry-run") prints: the messages the selection
// pass listed (RunState::Listed), each with what a run would do with it and
// why, and a line with the counts.

#include "app/run_state.h"

namespace tolkar {

// The line that opens the output of a dry run, after the banner.
inline constexpr char kDryRunLine[] = "Dry run: the base is read, nothing is written.\r\n";

// Prints one line for every listed message, in walk order:
//   > would answer message N from "FROM" to "TO"
//   > would mark message N from "FROM" to "TO": REASON
//   > would leave message N from "FROM" to "TO" for a later run: REASON
//   > would skip message N from "FROM" to "TO": REASON
// ("Unable to open message N, rc=#STATUS" for one that cannot be read),
// then "Dry run: A to answer, M to mark, W left for a later run, S skipped,
// O not addressed to the configured names; nothing was written."
void ReportDryRun(RunState& state);

}  // namespace tolkar
