#pragma once

// Writing the replies to the selected messages.

#include <string>
#include <string_view>
#include <vector>

#include "app/run_state.h"

namespace tolkar {

// The names the composer defines for the template of every reply, beside
// the template engine's own. Text macros of the answered message:
inline constexpr std::string_view kFirstNameMacro = "@firstname";        // first word of its sender
inline constexpr std::string_view kLastNameMacro = "@lastname";          // last word of its sender
inline constexpr std::string_view kOrigSenderMacro = "@origsender";      // its sender's whole name
inline constexpr std::string_view kOrigAddrMacro = "@origaddr";          // where it was written, 4D
inline constexpr std::string_view kOrigReceiverMacro = "@origreceiver";  // its addressee
inline constexpr std::string_view kOrigDestMacro = "@origdest";    // netmail: the addressee's 4D
inline constexpr std::string_view kOrigSubjMacro = "@origsubj";    // its subject
inline constexpr std::string_view kOrigDateMacro = "@origdate";    // "DD Mon YY  HH:MM:SS"
inline constexpr std::string_view kOrigMsgIdMacro = "@origmsgid";  // its MSGID's address and serial
// Line commands that write the answered message into the reply:
inline constexpr std::string_view kQuoteCommand = "@quote";        // @quote [PREFIX]
inline constexpr std::string_view kShowOrigCommand = "@showorig";  // @showorig
// All of them. None is the beginning of another, of a name of the template
// engine or of a configuration keyword, so that none is ever taken for
// part of another.
inline constexpr std::string_view kReplyTemplateNames[] = {
    kFirstNameMacro,    kLastNameMacro, kOrigSenderMacro, kOrigAddrMacro,
    kOrigReceiverMacro, kOrigDestMacro, kOrigSubjMacro,   kOrigDateMacro,
    kOrigMsgIdMacro,    kQuoteCommand,  kShowOrigCommand,
};

// The longest line, in characters, that "@quote" writes (its prefix
// included), unless a word alone is longer.
inline constexpr std::size_t kQuoteWidth = 79;

// The data token of the template lines, matched exactly.
inline constexpr char kDataToken[] = "@rnd";
// At most this many data lines are put into one template line; tokens left
// after that are deleted. (A data file whose lines hold the token again
// would otherwise never end.)
inline constexpr int kMaxDataInsertions = 64;

// How many selected messages are still to be answered (not Answered).
int32_t CountToAnswer(const RunState& state);

// Marks every selected message whose reply is in the base already, and
// reports each with "> already answered message from \"NAME\"". A message
// that cannot be read again or written back stays as it is (the next run
// marks it) and is reported with "Unable to open message ..." or "Unable
// to write message ...".
void MarkAnsweredBefore(RunState& state);

// Writes "\r\nAnswering to N message(s).\r\n\r\n" (N from CountToAnswer)
// and answers every selected message not yet answered, in order: it is read
// again for its sender and MSGID line, its reply is composed and written by
// ComposeReply, and only a written reply gets the original marked with the
// crash attribute. A message whose reply is not written stays unmarked for
// the next run and sets state.AnswerFailed, as does one that cannot be read
// again ("Unable to open message ..."). A mark that cannot be written is
// reported ("Unable to write message ..."); the next run recognises the
// reply and marks the message then.
void AnswerAll(RunState& state);

// Builds and writes the reply to *state.CurrentItem as a new message of
// state.Base: from FromName to the item's sender, with Subject, a fresh
// MSGID, a REPLY line naming the answered MSGID, a PID line, a TZUTC line
// with the local zone's offset when the reply is written, a CHRS line of
// the area's set (AreaCharset, when "@charset" gave one), the template
// lines, a tear line and an origin line. The template lines are expanded by
// a fresh macro processor that knows the names of kReplyTemplateNames;
// lines written by "@quote" and "@showorig" are the answered message's, as
// they are, and the others get their data tokens replaced. A reply that
// cannot be stored is reported with "Unable to write message ..."; whether
// it was stored.
bool ComposeReply(RunState& state);

// The lines "@showorig" writes: the answered message's From, To, Subj and
// Date, then its text as it arrived, each line made harmless (ShownLine).
std::vector<std::string> ShowOriginal(const OriginalMessage& m);

// The lines "@quote" writes: the answered message's body without its
// control lines, SEEN-BY lines, tear line and origin line, and without
// empty lines at its start and end; each line behind `prefix` (the
// default: a blank, the sender's initials, "> "), cut by words so that it
// keeps to kQuoteWidth characters, and made harmless. At most
// MacroEngine::kMaxYieldedLines lines; the last of them tells how many
// lines are left out when the body is longer (so does a line where the
// middle of a very long text is left out).
std::vector<std::string> QuoteOriginal(const OriginalMessage& m, const std::string& prefix);

// A line of the answered message made harmless in a reply: each 0x01 shown
// as "@", "SEEN-BY:" as "SEEN+BY:", a tear line "---" as "-+-" and
// " * Origin:" as " + Origin:", so that no tosser or reader takes it for a
// line of the reply's own.
std::string ShownLine(std::string line);

// Counts the lines of the data file, just opened, into DataLineCount and
// notes in DataLineMarks where every kDataLineStride-th line begins, for
// ReplaceDataTokens.
void CountDataLines(RunState& state);

// Replaces each data token of `line`, first occurrence first and starting
// over from the beginning of the line after each, by a line drawn uniformly
// from the data file. Without data lines the tokens are deleted. The result is cut at 255 bytes.
void ReplaceDataTokens(std::string& line, RunState& state);

}  // namespace tolkar
