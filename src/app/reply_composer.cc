#include "app/reply_composer.h"

#include <algorithm>
#include <cstring>

#include "app/durable_order.h"
#include "app/selection.h"
#include "msgbase/msg/msg_date.h"
#include "support/charset.h"
#include "support/date_time.h"
#include "support/runtime.h"
#include "support/text.h"
#include "support/version.h"
#include "template/macro_processor.h"

namespace tolkar {

namespace {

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
// mark that cannot be written is reported (the run is not a success): the
// message has its reply, and the next run marks it.
bool MarkLoaded(RunState& state) {
  MessageBase& base = *state.Base;
  base.SetAttribute(AttrCrash, true);
  const bool ok = base.WriteMessage();
  if (!ok) {
    ReportUnwrittenMessage(
        state, base.CurrentNumber(),
        "unable to mark message " + Hex(base.CurrentNumber()) + ", rc=#" + Hex(base.Status));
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
    const AnswerItem item = ReadAnswerItem(base, state.AreaCharset, state.Netmail);
    base.CloseMessage();

    state.CurrentItem = &item;
    const bool written = ComposeReply(state);
    state.CurrentItem = nullptr;
    if (!written) {
      state.AnswerFailed = true;
      state.Log.Write(RunLog::kFailure, "unable to write the reply to message " + Hex(m.Number) +
                                            " from " + Quoted(item.SenderName) + ", rc=#" +
                                            Hex(base.Status));
      continue;
    }
    m.Replied = true;
    ++state.RepliesWritten;
    state.Log.Write(RunLog::kMessage,
                    "answered message " + Hex(m.Number) + " from " + Quoted(item.SenderName) +
                        ", MSGID " + MsgIdOf(item.MsgIdLine) + ", by reply " +
                        Hex(state.LastReplyNumber) + ", MSGID " + state.LastReplyMsgId);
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
      state.AnswerFailed = true;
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

namespace {

constexpr std::string_view kSeenByPrefix = "SEEN-BY:";
constexpr std::string_view kOriginPrefix = " * Origin:";

bool IsTearLine(std::string_view line) { return line == "---" || line.starts_with("--- "); }

// Lines of the text that are not the body: control lines, SEEN-BY lines,
// the tear line and the origin line.
bool IsBodyLine(std::string_view line) {
  return !line.starts_with("\x01") && !line.starts_with(kSeenByPrefix) && !IsTearLine(line) &&
         !line.starts_with(kOriginPrefix);
}

std::string LeftOutNote(int32_t lines) { return "[" + LongToStr(lines) + " line(s) left out]"; }

// The lines of the text in order: null for the place of the lines left out.
std::vector<const std::string*> TextLines(const OriginalMessage& m) {
  std::vector<const std::string*> lines;
  lines.reserve(m.Head.size() + m.Tail.size() + 1);
  for (const std::string& line : m.Head) lines.push_back(&line);
  if (m.LinesLeftOut > 0) lines.push_back(nullptr);
  for (const std::string& line : m.Tail) lines.push_back(&line);
  return lines;
}

// The quoting prefix of a sender: a blank, the first character of the
// first and of the last word of the name, "> " (" JS> ", " C> ").
std::string DefaultQuotePrefix(const std::string& name, bool utf8) {
  static const DelimiterSet kSpace = MakeDelimiters(" ");
  const auto initial = [&](unsigned k) {
    const std::string word = ExtractWord(k, name, kSpace);
    return word.substr(0, BytesOfChars(word, 1, utf8));
  };
  const unsigned words = WordCount(name, kSpace);
  return " " + initial(1) + (words > 1 ? initial(words) : std::string()) + "> ";
}

// `text` cut into pieces of at most `room` characters, at the last blank
// that keeps a piece within it; a word longer than the room is cut.
// Blanks at a cut and at the end are dropped.
std::vector<std::string> WrapWords(std::string_view text, std::size_t room, bool utf8) {
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t fit = BytesOfChars(text, room, utf8);
    if (fit >= text.size()) {
      pieces.emplace_back(text.substr(0, text.find_last_not_of(' ') + 1));
      return pieces;
    }
    std::size_t cut = text.rfind(' ', fit);
    std::size_t next = cut + 1;
    if (cut == std::string_view::npos || text.find_first_not_of(' ') >= cut) {
      cut = fit;  // no blank after the first word: the word is cut
      next = fit;
    }
    std::string_view piece = text.substr(0, cut);
    piece.remove_suffix(piece.size() - (piece.find_last_not_of(' ') + 1));
    pieces.emplace_back(piece);
    text.remove_prefix(next);
    const std::size_t word = text.find_first_not_of(' ');
    if (word == std::string_view::npos) return pieces;
    text.remove_prefix(word);
  }
}

}  // namespace

std::string ShownLine(std::string line) {
  std::replace(line.begin(), line.end(), '\x01', '@');
  if (line.starts_with(kSeenByPrefix)) {
    line[4] = '+';
  } else if (IsTearLine(line) || line.starts_with(kOriginPrefix)) {
    line[1] = '+';
  }
  return line;
}

std::vector<std::string> ShowOriginal(const OriginalMessage& m) {
  std::vector<std::string> shown = {
      "From: " + m.Sender + " (" + FormatAddress4D(m.SenderAddress) + ")",
      "To: " + m.Receiver + (m.Netmail ? " (" + FormatAddress4D(m.ReceiverAddress) + ")" : ""),
      "Subj: " + m.Subject,
      "Date: " + FormatMsgDate(m.Written),
  };
  for (const std::string* line : TextLines(m)) {
    shown.push_back(line != nullptr ? ShownLine(*line) : LeftOutNote(m.LinesLeftOut));
  }
  return shown;
}

std::vector<std::string> QuoteOriginal(const OriginalMessage& m, const std::string& prefix) {
  // The body, without empty lines at its ends.
  std::vector<const std::string*> body;
  for (const std::string* line : TextLines(m)) {
    if (line == nullptr || IsBodyLine(*line)) body.push_back(line);
  }
  const auto blank = [](const std::string* line) {
    return line != nullptr && line->find_first_not_of(' ') == std::string::npos;
  };
  body.erase(body.begin(), std::find_if_not(body.begin(), body.end(), blank));
  body.erase(std::find_if_not(body.rbegin(), body.rend(), blank).base(), body.end());

  const std::string lead = prefix.empty() ? DefaultQuotePrefix(m.Sender, m.Utf8) : prefix;
  const std::size_t lead_chars = CharCount(lead, m.Utf8);
  constexpr std::size_t kMinRoom = 20;
  const std::size_t room =
      lead_chars + kMinRoom < kQuoteWidth ? kQuoteWidth - lead_chars : kMinRoom;
  constexpr std::size_t kMaxLines = MacroEngine::kMaxYieldedLines;

  std::vector<std::string> quoted;
  for (std::size_t i = 0; i < body.size(); ++i) {
    std::vector<std::string> lines;
    if (body[i] == nullptr) {
      lines.push_back(ShownLine(lead + LeftOutNote(m.LinesLeftOut)));
    } else if (!blank(body[i])) {
      for (std::string& piece : WrapWords(*body[i], room, m.Utf8)) {
        lines.push_back(ShownLine(lead + piece));
      }
    } else {
      lines.emplace_back();
    }
    const bool last = i + 1 == body.size();
    if (quoted.size() + lines.size() > kMaxLines ||
        (!last && quoted.size() + lines.size() == kMaxLines)) {
      int32_t left = 0;
      for (std::size_t k = i; k < body.size(); ++k) left += body[k] != nullptr ? 1 : m.LinesLeftOut;
      quoted.push_back(ShownLine(lead + LeftOutNote(left)));
      break;
    }
    for (std::string& line : lines) quoted.push_back(std::move(line));
  }
  return quoted;
}

namespace {

// Defines the names of kReplyTemplateNames for the reply to `item`.
void DefineReplyNames(MacroProcessor& macros, const AnswerItem& item) {
  const OriginalMessage& m = item.Original;
  static const DelimiterSet kSpace = MakeDelimiters(" ");
  const auto text = [&](std::string_view name, const std::string& value) {
    macros.Define(std::string(name), value, kMacroKindText);
  };
  text(kFirstNameMacro, ExtractWord(1, m.Sender, kSpace));
  text(kLastNameMacro, ExtractWord(WordCount(m.Sender, kSpace), m.Sender, kSpace));
  text(kOrigSenderMacro, m.Sender);
  text(kOrigAddrMacro, FormatAddress4D(m.SenderAddress));
  text(kOrigReceiverMacro, m.Receiver);
  text(kOrigDestMacro, m.Netmail ? FormatAddress4D(m.ReceiverAddress) : std::string());
  text(kOrigSubjMacro, m.Subject);
  text(kOrigDateMacro, FormatMsgDate(m.Written));
  text(kOrigMsgIdMacro, m.MsgId);

  // The commands write the message's lines as data: they are yielded, so
  // neither macros nor data tokens in them are ever expanded.
  macros.DefineCommand(
      std::string(kQuoteCommand),
      [&m](MacroEngine& engine, const std::string& line) {
        engine.YieldLines(QuoteOriginal(m, engine.ExpandNested(RestAfterSpaces(line, 1))));
      },
      kMacroKindCommand);
  macros.DefineCommand(
      std::string(kShowOrigCommand),
      [&m](MacroEngine& engine, const std::string&) { engine.YieldLines(ShowOriginal(m)); },
      kMacroKindCommand);
}

}  // namespace

bool ComposeReply(RunState& state) {
  const AnswerItem& item = *state.CurrentItem;
  MessageBase& base = *state.Base;

  MacroProcessor macros;
  DefineReplyNames(macros, item);

  ConsoleWrite("> answering to message from \"" + item.SenderName + "\"\r\n");

  // A failed start leaves the base without a text; the calls below then do
  // nothing and WriteMessage reports the failure.
  base.StartNewMessage();
  base.SetFrom(state.FromName);
  base.SetTo(item.Original.Sender);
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
  base.WriteLine("\x01TZUTC: " + UtcOffsetText(UtcOffsetMinutes(now)));
  if (state.AreaCharset != nullptr) base.WriteLine(ChrsLine(*state.AreaCharset));
  for (const std::string& template_line : state.ReplyTemplate) {
    for (std::string& line : macros.ExpandLines(template_line)) {
      if (!macros.IsCommandLine) ReplaceDataTokens(line, state);
      base.WriteLine(line);
    }
  }
  base.WriteLine("--- " TOLKAR_PRODUCT);
  base.WriteLine(OriginLine(state));

  const bool written = base.WriteMessage();
  if (written) {
    std::string msgid;
    base.FindLine(kMsgIdPrefix, msgid);
    state.LastReplyNumber = base.CurrentNumber();
    state.LastReplyMsgId = MsgIdOf(msgid);
  } else {
    ReportUnwrittenMessage(state, base.CurrentNumber(), std::string());
  }
  base.CloseMessage();
  return written;
}

}  // namespace tolkar
