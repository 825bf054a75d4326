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
// Reports a message that could not be written (a reply, a mark) with its
// number and the base's status ("Unable to write message ...") and, when
// `log_text` is not empty, in the log. The run then ends with exit code 1.
void ReportUnwrittenMessage(RunState& state, int32_t number, const std::string& log_text);

// The key under which a MSGID is matched with the REPLY lines that name it:
// a hash of the text after "MSGID: " (or "REPLY: "), its address and serial.
uint64_t MsgIdKey(std::string_view id_text);

// Walks every message of state.Base in ascending number. A message that is
// not marked with the crash attribute, whose addressee matches ToList and
// whose sender matches no pattern of TwitList is selected and reported
// ("> encountered message from ..."). One with an MSGID line is remembered
// in state.Selected (by its number, position and MSGID key; it is marked
// only once its reply is written); one without is reported ("? kludge
// MSGID is absent."), marked with the crash attribute and written back.
// A message that cannot be opened is reported with its number and the
// base's status and skipped.
//
// The same walk recognises this program's own replies, messages from
// FromName at FromAddress with a REPLY line: a selected message that such a
// reply names was answered by a run that ended before it could mark it, and
// is flagged Answered, to be marked and not answered again. It also notes
// the serials of the MSGID lines from FromAddress, so that new serials
// start above them.
void SelectMessages(RunState& state);

}  // namespace tolkar
