#include "app/reply_composer.h"

#include <algorithm>
#include <cstring>

#include "app/durable_order.h"
#include "app/run_reports.h"
#include "app/selection.h"
#include "support/date_time.h"
#include "support/runtime.h"
#include "support/text.h"
#include "support/version.h"
#include "template/macro_processor.h"

namespace tolkar {

namespace {

constexpr uint8_t kTextMacro = 2;
constexpr std::size_t kTokenLength = sizeof(kDataToken) - 1;

// Draws one of the data file's lines and reads it: from the nearest line
// whose place the count noted, so a draw costs the same in a file of any
// size. A file that has become shorter gives the empty line.
std::string DrawDataLine(RunState& state) {
  const int32_t k = RandomInRange(1, state.DataLineCount);
  const std::size_t mark = static_cast<std::size_t>((k - 1) / RunState::kDataLineStride);
  if (mark >= state.DataLineMarks.size() || !state.DataFile.SeekTo(state.DataLineMarks[mark])) {
    return std::string();
  }
  std::string line;
  for (int32_t i = (k - 1) % RunState::kDataLineStride; i >= 0; --i) {
    if (!state.DataFile.ReadLine(line)) return std::string();
  }
  return line;
}

void DeleteAllTokens(std::string& line) {
  // Deleting a token can join its neighbours into a new one ("@r@rndnd"),
  // so search again from the start until none is left; each step shortens
  // the line.
  std::size_t at;
  while ((at = line.find(kDataToken)) != std::string::npos) line.erase(at, kTokenLength);
}

// The MSGID of a MSGID line: its address and serial.
std::string MsgIdOf(const std::string& msgid_line) { return std::string(IdText(msgid_line)); }

std::string ReplyLine(const AnswerItem& item) {
  return ClipText(std::string(kReplyPrefix) + " " + MsgIdOf(item.MsgIdLine));
}

}  // namespace

void CountDataLines(RunState& state) {
  state.DataLineCount = 0;
  state.DataLineMarks.clear();
  std::string line;
  for (;;) {
    const int64_t at = state.DataFile.Tell();
    if (!state.DataFile.ReadLine(line)) break;
    if (state.DataLineCount % RunState::kDataLineStride == 0) state.DataLineMarks.push_back(at);
    ++state.DataLineCount;
  }
}

void ReplaceDataTokens(std::string& line, RunState& state) {
  const bool have_lines = state.HasDataFile && state.DataLineCount > 0;
  int inserted = 0;
  std::size_t at;
  while ((at = line.find(kDataToken)) != std::string::npos) {
    if (!have_lines || inserted == kMaxDataInsertions) {
      DeleteAllTokens(line);
      break;
    }
    line.erase(at, kTokenLength);
    line.insert(at, DrawDataLine(state));
    line = ClipText(std::move(line));
    ++inserted;
  }
}

namespace {

std::string Hex(int32_t v) { return HexLong(static_cast<uint32_t>(v)); }

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Makes the selected message current again and loads it. The position
// finds it at once; the number is the check (and the way back should the
// position have moved).
bool OpenSelected(RunState& state, const SelectedMessage& m) {
  MessageBase& base = *state.Base;
  base.SetPosition(m.Position);
  if (!base.SeekFound() || base.CurrentNumber() != m.Number) base.SeekFrom(m.Number);
  if (base.SeekFound() && base.CurrentNumber() == m.Number && base.OpenMessage()) return true;
  ReportUnopenedMessage(state, m.Number);
  return false;
}

// Sets the crash attribute of the loaded message and writes it back. A
// mark that cannot be written is reported and sets WriteFailed: the
// message has its reply, and the next run marks it.
bool MarkLoaded(RunState& state) {
  MessageBase& base = *state.Base;
  base.SetAttribute(AttrCrash, true);
  const bool ok = base.WriteMessage();
  if (!ok) {
    ReportUnwrittenMessage(state, base.CurrentNumber(),
                           "the mark of message " + Hex(base.CurrentNumber()));
    state.WriteFailed = true;
  }
  base.CloseMessage();
  return ok;
}

// Writes the reply to every selected message not answered before, in
// order, and notes in Replied which were written.
void WriteReplies(RunState& state) {
  MessageBase& base = *state.Base;
  for (SelectedMessage& m : state.Selected) {
    if (!NeedsReply(m)) continue;
    if (!OpenSelected(state, m)) {
      state.AnswerFailed = true;
      continue;
    }
    std::string msgid;
    base.FindLine(kMsgIdPrefix, msgid);
    AnswerItem item(base.GetFrom(), msgid);
    item.Number = m.Number;
    base.GetOrigAddress(item.SenderAddress);
    base.CloseMessage();

    state.CurrentItem = &item;
    const bool written = ComposeReply(state);
    state.CurrentItem = nullptr;
    if (!written) {
      state.AnswerFailed = true;
      continue;
    }
    m.Replied = true;
    ++state.RepliesWritten;
    state.Log.Write(RunLog::kMessage, "answered message " + Hex(m.Number) + " from " +
                                          Quoted(item.SenderName) + ", MSGID " +
                                          MsgIdOf(item.MsgIdLine));
  }
}

// Marks every message whose reply this run wrote, and every copy of one
// (the same MSGID), which is reported as answered.
void MarkReplied(RunState& state) {
  MessageBase& base = *state.Base;
  for (const SelectedMessage& m : state.Selected) {
    const bool copy = m.SameAs >= 0 && !m.Waiting && state.Selected[m.SameAs].Replied;
    if (!m.Replied && !copy) continue;
    if (!OpenSelected(state, m)) {
      // Its reply is in the base; the next run marks it.
      state.WriteFailed = true;
      continue;
    }
    if (copy) {
      const std::string from = base.GetFrom();
      ConsoleWrite("> already answered message from " + Quoted(from) + "\r\n");
      if (MarkLoaded(state)) {
        ++state.MarkedAnsweredBefore;
        state.Log.Write(RunLog::kMessage, "marked message " + Hex(m.Number) + " from " +
                                              Quoted(from) + ", the same MSGID as message " +
                                              Hex(state.Selected[m.SameAs].Number));
      }
    } else {
      MarkLoaded(state);
    }
  }
}

// The origin line: the configured text or the usual one, cut so that the
// line keeps to 79 bytes with the address whole.
std::string OriginLine(const RunState& state) {
  static const std::string kHead = " * Origin: ";
  const std::string tail = " (" + FormatAddress4D(state.FromAddress) + ")";
  if (!state.HasOrigin) return kHead + "* VELMORA *" + tail;
  constexpr std::size_t kMaxOriginLine = 79;
  const std::size_t room =
      kMaxOriginLine > kHead.size() + tail.size() ? kMaxOriginLine - kHead.size() - tail.size() : 0;
  return kHead + state.OriginText.substr(0, room) + tail;
}

}  // namespace

bool NeedsReply(const SelectedMessage& m) { return !m.Answered && !m.Waiting && m.SameAs < 0; }

int32_t CountToAnswer(const RunState& state) {
  int32_t n = 0;
  for (const SelectedMessage& m : state.Selected) n += NeedsReply(m) ? 1 : 0;
  return n;
}

void MarkAnsweredBefore(RunState& state) {
  const bool any = std::any_of(state.Selected.begin(), state.Selected.end(),
                               [](const SelectedMessage& m) { return m.Answered; });
  // The replies were written by an earlier run, perhaps not to the disk.
  if (!any || !MakeEarlierRepliesDurable(state)) return;
  MessageBase& base = *state.Base;
  for (const SelectedMessage& m : state.Selected) {
    if (!m.Answered || !OpenSelected(state, m)) continue;
    const std::string from = base.GetFrom();
    std::string msgid;
    base.FindLine(kMsgIdPrefix, msgid);
    ConsoleWrite("> already answered message from " + Quoted(from) + "\r\n");
    if (MarkLoaded(state)) {
      ++state.MarkedAnsweredBefore;
      state.Log.Write(RunLog::kMessage, "marked message " + Hex(m.Number) + " from " +
                                            Quoted(from) + ", answered before, MSGID " +
                                            MsgIdOf(msgid));
    }
  }
}

void AnswerAll(RunState& state) {
  ConsoleWrite("\r\nAnswering to " + LongToStr(CountToAnswer(state)) + " message(s).\r\n\r\n");
  WriteReplies(state);
  // Only replies that are on the disk may be marked as written.
  if (MakeRepliesDurable(state)) MarkReplied(state);
}

bool ComposeReply(RunState& state) {
  const AnswerItem& item = *state.CurrentItem;
  MessageBase& base = *state.Base;

  MacroProcessor macros;
  static const DelimiterSet kSpace = MakeDelimiters(" ");
  macros.Define("@firstname", ExtractWord(1, item.SenderName, kSpace), kTextMacro);
  macros.Define("@lastname",
                ExtractWord(WordCount(item.SenderName, kSpace), item.SenderName, kSpace),
                kTextMacro);

  ConsoleWrite("> answering to message from \"" + item.SenderName + "\"\r\n");

  // A failed start leaves the base without a text; the calls below then do
  // nothing and WriteMessage reports the failure.
  base.StartNewMessage();
  base.SetFrom(state.FromName);
  base.SetTo(item.SenderName);
  base.SetSubject(state.Subject);
  base.SetOrigAddress(state.FromAddress, true);
  // A netmail reply goes back to where the message came from, with the
  // routing lines the base's netmail type makes SetDestAddress write, and
  // is private, as netmail between two people is.
  base.SetDestAddress(state.Netmail ? item.SenderAddress : FidoAddress());
  MsgDateTime now;
  GetNow(now);
  base.SetDateWritten(now);
  if (state.Netmail) base.SetAttribute(AttrPrivate, true);
  base.SetAttribute(AttrLocal, true);
  base.SetAttribute(AttrSent, false);

  base.WriteLine(ReplyLine(item));
  base.WriteLine("\x01PID: " TOLKAR_PRODUCT);
  for (const std::string& template_line : state.ReplyTemplate) {
    std::string line = macros.Expand(template_line);
    ReplaceDataTokens(line, state);
    base.WriteLine(line);
  }
  base.WriteLine("--- " TOLKAR_PRODUCT);
  base.WriteLine(OriginLine(state));

  const bool written = base.WriteMessage();
  if (!written) {
    ReportUnwrittenMessage(
        state, base.CurrentNumber(),
        "the reply to message " + Hex(item.Number) + " from " + Quoted(item.SenderName));
  }
  base.CloseMessage();
  return written;
}

}  // namespace tolkar
