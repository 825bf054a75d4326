#include "app/reply_composer.h"

#include <cstring>

#include "support/date_time.h"
#include "support/runtime.h"
#include "support/text.h"
#include "support/version.h"
#include "template/macro_processor.h"

namespace tolkar {

namespace {

constexpr uint8_t kTextMacro = 2;
constexpr std::size_t kTokenLength = sizeof(kDataToken) - 1;

// Reopens the data file so that reading starts at its first line, draws one
// of its lines and reads up to it. A file that cannot be reopened, or has
// become shorter, gives the empty line.
std::string DrawDataLine(RunState& state) {
  state.DataFile.Close();
  if (!state.DataFile.Open(state.DataFileName)) return std::string();
  const int32_t k = RandomInRange(1, state.DataLineCount);
  std::string line;
  for (int32_t i = 0; i < k; ++i) {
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

std::string ReplyLine(const AnswerItem& item) {
  // The answered MSGID without its first eight bytes (0x01, "MSGID:" and
  // the space): its address and serial.
  const std::string rest = item.MsgIdLine.size() > 8 ? item.MsgIdLine.substr(8) : std::string();
  return ClipText("\x01REPLY: " + rest);
}

}  // namespace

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

void AnswerAll(RunState& state) {
  ConsoleWrite("\r\nAnswering to " + LongToStr(static_cast<int32_t>(state.ItemList.size())) +
               " message(s).\r\n\r\n");
  for (const AnswerItem& item : state.ItemList) {
    state.CurrentItem = &item;
    ComposeReply(state);
  }
  state.CurrentItem = nullptr;
}

void ComposeReply(RunState& state) {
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
  base.SetDestAddress(FidoAddress());
  MsgDateTime now;
  GetNow(now);
  base.SetDateWritten(now);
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
  base.WriteLine(" * Origin: * VELMORA * (" + FormatAddress4D(state.FromAddress) + ")");

  if (!base.WriteMessage()) {
    ConsoleWrite("Unable to write message " + HexLong(static_cast<uint32_t>(base.CurrentNumber())) +
                 ", rc=#" + HexLong(static_cast<uint32_t>(base.Status)) + "\r\n");
  }
  base.CloseMessage();
}

}  // namespace tolkar
