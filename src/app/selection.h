#pragma once

// The selection pass: which messages of the open base to answer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_state.h"

namespace tolkar {

// Whether `name`, upper-cased, matches at least one of the (already
// upper-cased) wildcard patterns, tried in order. An empty list matches
// nothing.
bool MatchesAny(const std::string& name, const std::vector<std::string>& patterns);

// The control lines a reply is matched by.
inline constexpr char kMsgIdPrefix[] = "\x01MSGID:";
inline constexpr char kReplyPrefix[] = "\x01REPLY:";

// The MSGID of an MSGID or REPLY line, its address and serial: all after
// the first eight bytes (0x01, "MSGID:" or "REPLY:", a space).
std::string_view IdText(std::string_view line);

// Reports a message that cannot be opened, with its number and the base's
// status, as a problem line ("Unable to open message ...", run_report.h)
// and in the log. The run then ends with exit code 1.
void ReportUnopenedMessage(RunState& state, int32_t number);
// The same with the status given (one the base returned earlier).
void ReportUnopenedMessage(RunState& state, int32_t number, int32_t status);
// Reports a message that could not be written (a reply, a mark) with its
// number and the base's status ("Unable to write message ...") and, when
// `log_text` is not empty, in the log. The run then ends with exit code 1.
void ReportUnwrittenMessage(RunState& state, int32_t number, const std::string& log_text);

// Reports the selected messages that "@maxreplies" leaves for a later run:
// "N message(s) wait for the next run (@maxreplies M)." and a log line.
void ReportWaiting(RunState& state);

// The key under which a MSGID is matched with the REPLY lines that name it:
// a hash of the text after "MSGID: " (or "REPLY: "), its address and serial.
uint64_t MsgIdKey(std::string_view id_text);

// Walks every message of state.Base in ascending number. A message that is
// not marked with the crash attribute, whose addressee matches ToList and
// whose sender matches no pattern of TwitList is selected and reported
// ("> encountered message from ..."), unless it is this robot's own (from
// FromName at FromAddress, by its MSGID or, without one, by the origin the
// format reads: passed over silently), it is older than MaxAgeDays (or its
// date is no calendar date: passed over silently, left unmarked), or its
// REPLY line names a MSGID of FromAddress (a reply to this robot: reported
// with "> not answering a reply to this robot from ...", logged and
// marked). One with an MSGID line is remembered in state.Selected (by its
// number, position and MSGID key; it is marked only once its reply is
// written); one without is reported ("? kludge MSGID is absent."), marked
// with the crash attribute and written back (a mark that cannot be written
// is reported). A message that cannot be opened is reported with its
// number and the base's status and skipped.
//
// The same walk recognises this program's own replies: messages from
// FromName whose MSGID names FromAddress, with a REPLY line, that carry the
// local attribute (written on this system; a tosser clears it when it
// stores a message from the network, so a message from elsewhere that
// copies all the rest is an ordinary message). A selected message that
// such a reply names, wherever it stands in the base, was answered already
// (by a run that ended before it could mark it, or it is a copy a tosser
// stored again) and is flagged Answered, to be marked and not answered
// again. Of selected messages that share one MSGID only the first is
// answered; the others follow it (SameAs). Beyond MaxReplies, in walk
// order, the messages to answer are flagged Waiting and counted in
// MessagesWaiting. The walk also notes the serials of the MSGID lines from
// FromAddress, so that new serials start above them.
//
// In a dry run (DryRun) nothing is written and nothing of the above is
// printed: every message whose addressee matches ToList, and every message
// that cannot be read, is listed in state.Listed instead (dry_run.h).
void SelectMessages(RunState& state);

}  // namespace tolkar
