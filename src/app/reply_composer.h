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

// Whether this run writes a reply to the selected message: not answered
// before, not waiting for a later run (MaxReplies), not a copy of another
// selected message (SameAs).
bool NeedsReply(const SelectedMessage& m);
// How many selected messages this run writes replies to.
int32_t CountToAnswer(const RunState& state);

// Marks every selected message whose reply is in the base already, and
// reports each with "> already answered message from \"NAME\"". Those
// replies were written by an earlier run, so everything is made durable
// first (MakeEarlierRepliesDurable); when that fails, none is marked. A
// message that cannot be read again or written back stays as it is (the
// next run marks it) and is reported with "Unable to open message ..." or
// "Unable to write message ..."; a failed mark sets state.WriteFailed.
void MarkAnsweredBefore(RunState& state);

// Writes "\r\nAnswering to N message(s).\r\n\r\n" (N from CountToAnswer)
// and answers every selected message not yet answered, in order: it is read
// again for its sender and MSGID line, and its reply is composed and
// written by ComposeReply. A message whose reply is not written stays
// unmarked for the next run and sets state.AnswerFailed, as does one that
// cannot be read again ("Unable to open message ..."). Then the replies are
// made durable (MakeRepliesDurable), and only then is each message whose
// reply was written marked with the crash attribute, in the same order, with
// every copy of it (a selected message of the same MSGID, reported with
// "> already answered message from \"NAME\""); when
// the replies cannot be made durable no message is marked. A mark that
// cannot be written is reported ("Unable to write message ...") and sets
// state.WriteFailed; the next run recognises the reply and marks the
// message then.
void AnswerAll(RunState& state);

// Builds and writes the reply to *state.CurrentItem as a new message of
// state.Base: from FromName to the item's sender, with Subject, a fresh
// MSGID, a REPLY line naming the answered MSGID, a PID line, the template
// lines (expanded by a fresh macro processor that knows "@firstname" and
// "@lastname", then with their data tokens replaced), a tear line and an
// origin line. A reply that cannot be stored is reported with "Unable to
// write message ..."; whether it was stored.
bool ComposeReply(RunState& state);

// Counts the lines of the data file, just opened, into DataLineCount and
// notes in DataLineMarks where every kDataLineStride-th line begins, for
// ReplaceDataTokens.
void CountDataLines(RunState& state);

// Replaces each data token of `line`, first occurrence first and starting
// over from the beginning of the line after each, by a line drawn uniformly
// from the data file. Without data lines the tokens are deleted. The result is cut at 255 bytes.
void ReplaceDataTokens(std::string& line, RunState& state);

}  // namespace tolkar
