#pragma once

// Writing the replies to the selected messages.

#include <string>

#include "app/run_state.h"

namespace tolkar {

// The data token of the template lines, matched exactly.
inline constexpr char kDataToken[] = "@rnd";
// At most this many data lines are put into one template line; tokens left
// after that are deleted. (A data file whose lines hold the token again
// would otherwise never end.)
inline constexpr int kMaxDataInsertions = 64;

// Writes "\r\nAnswering to N message(s).\r\n\r\n" and then answers every
// item of state.ItemList in order, each through ComposeReply.
void AnswerAll(RunState& state);

// Builds and writes the reply to *state.CurrentItem as a new message of
// state.Base: from FromName to the item's sender, with Subject, a fresh
// MSGID, a REPLY line naming the answered MSGID, a PID line, the template
// lines (expanded by a fresh macro processor that knows "@firstname" and
// "@lastname", then with their data tokens replaced), a tear line and an
// origin line. A reply that cannot be stored is reported with "Unable to
// write message ...".
void ComposeReply(RunState& state);

// Replaces each data token of `line`, first occurrence first and starting
// over from the beginning of the line after each, by a line drawn uniformly
// from the data file (reopened for every token). Without data lines the
// tokens are deleted. The result is cut at 255 bytes.
void ReplaceDataTokens(std::string& line, RunState& state);

}  // namespace tolkar
