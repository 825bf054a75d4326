#include "app/selection.h"

#include <algorithm>
#include <vector>

#include "support/date_time.h"
#include "support/runtime.h"
#include "support/text.h"

namespace tolkar {

bool MatchesAny(const std::string& name, const std::vector<std::string>& patterns) {
  const std::string upper = UpperCase(name);
  for (const std::string& pattern : patterns) {
    if (WildMatch(upper, pattern)) return true;
  }
  return false;
}

std::string_view IdText(std::string_view line) {
  constexpr std::size_t kIdTextStart = 8;
  return line.size() > kIdTextStart ? line.substr(kIdTextStart) : std::string_view();
}

void ReportUnopenedMessage(RunState& state, int32_t number) {
  const std::string n = HexLong(static_cast<uint32_t>(number));
  const std::string rc = HexLong(static_cast<uint32_t>(state.Base->Status));
  ReportProblem(state, "Unable to open message " + n + ", rc=#" + rc + "\r\n",
                "unable to open message " + n + ", rc=#" + rc);
  state.AnswerFailed = true;
}

void ReportUnwrittenMessage(RunState& state, int32_t number, const std::string& log_text) {
  const std::string n = HexLong(static_cast<uint32_t>(number));
  const std::string rc = HexLong(static_cast<uint32_t>(state.Base->Status));
  ReportProblem(state, "Unable to write message " + n + ", rc=#" + rc + "\r\n", log_text);
  state.AnswerFailed = true;
}

uint64_t MsgIdKey(std::string_view id_text) {
  // FNV-1a, 64 bits.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : id_text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

namespace {

// The serial of an MSGID line: its third word as eight hex digits.
bool SerialOf(const std::string& msgid_line, uint32_t& serial) {
  static const DelimiterSet kBlanks = MakeDelimiters(" ");
  const std::string word = ExtractWord(3, msgid_line, kBlanks);
  if (word.size() != 8) return false;
  uint32_t v = 0;
  for (char c : word) {
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  serial = v;
  return true;
}

// Whether an MSGID line names `addr` as its origin.
bool FromAddress(const std::string& msgid_line, const FidoAddress& addr) {
  static const DelimiterSet kBlanks = MakeDelimiters(" ");
  FidoAddress parsed;
  return ParseAddress(ExtractWord(2, msgid_line, kBlanks), parsed) && parsed == addr;
}

// The narrowest From field of the formats keeps this many bytes of a name.
constexpr std::size_t kNarrowestNameField = 35;

// Whether the stored From name is FromName, also when the format cut it to
// the width of its field.
bool IsOwnName(const std::string& stored, const std::string& own) {
  if (stored.size() == own.size()) return stored == own;
  return stored.size() >= kNarrowestNameField && own.compare(0, stored.size(), stored) == 0;
}

// A reply of this program names the message it answered: the key of that
// MSGID, when the reply carries a REPLY line.
void NoteOwnReply(std::vector<uint64_t>& reply_keys, MessageBase& base) {
  std::string reply;
  if (base.FindLine(kReplyPrefix, reply)) reply_keys.push_back(MsgIdKey(IdText(reply)));
}

// The selected messages that one of the noted replies names need only their
// mark. Sorting the keys keeps this at a few bytes per reply instead of a
// table node per selected message.
void MarkRepliedTo(RunState& state, std::vector<uint64_t>& reply_keys) {
  if (reply_keys.empty()) return;
  std::sort(reply_keys.begin(), reply_keys.end());
  for (SelectedMessage& m : state.Selected) {
    if (std::binary_search(reply_keys.begin(), reply_keys.end(), m.MsgIdKey)) m.Answered = true;
  }
}

void Select(RunState& state, MessageBase& base, bool has_msgid, const std::string& msgid) {
  ConsoleWrite("> encountered message from \"" + base.GetFrom() + "\" to \"" + base.GetTo() +
               "\"\r\n");
  ++state.MessagesSelected;
  if (has_msgid) {
    // Marked once its reply is in the base, so that a reply that cannot be
    // written leaves it for the next run.
    state.Selected.push_back(
        SelectedMessage{base.CurrentNumber(), base.GetPosition(), MsgIdKey(IdText(msgid)), false});
    return;
  }
  ConsoleWrite("? kludge MSGID is absent.\r\n");
  const std::string n = HexLong(static_cast<uint32_t>(base.CurrentNumber()));
  state.Log.Write(RunLog::kMessage, "message " + n + " from \"" + base.GetFrom() +
                                        "\" not answered: it has no MSGID");
  // Nothing will be written for it; the mark alone keeps later runs from
  // reporting it again. A failed rewrite leaves it unmarked.
  base.SetAttribute(AttrCrash, true);
  if (!base.WriteMessage()) {
    ReportUnwrittenMessage(
        state, base.CurrentNumber(),
        "unable to mark message " + n + ", rc=#" + HexLong(static_cast<uint32_t>(base.Status)));
  }
}

// Whether a netmail message is addressed to this node: its destination
// (the header's net and node, the INTL line's zone and the TOPT line's
// point, as the format reads them) is `here`. Without an INTL line the
// message names no zone, and mail within a zone needs none.
bool AddressedHere(MessageBase& base, const FidoAddress& here) {
  FidoAddress dest;
  base.GetDestAddress(dest);
  std::string intl;
  if (!base.FindLine("\x01INTL", intl)) dest.Zone = here.Zone;
  return dest == here;
}

}  // namespace

void SelectMessages(RunState& state) {
  MessageBase& base = *state.Base;
  // The replies met from the first selected message on: each may answer
  // a selected message.
  std::vector<uint64_t> reply_keys;
  base.SeekFrom(1);
  while (base.SeekFound()) {
    if (!base.OpenMessage()) {
      ReportUnopenedMessage(state, base.CurrentNumber());
      ++state.MessagesSkipped;
      base.SeekNext();
      continue;
    }
    ++state.MessagesRead;
    std::string msgid;
    const bool has_msgid = base.FindLine(kMsgIdPrefix, msgid);
    if (has_msgid && FromAddress(msgid, state.FromAddress)) {
      uint32_t serial = 0;
      if (SerialOf(msgid, serial)) NoteMsgSerialInUse(serial);
      if (!state.Selected.empty() && IsOwnName(base.GetFrom(), state.FromName)) {
        NoteOwnReply(reply_keys, base);
      }
    }
    // Netmail to other nodes only passes through this one: it is left
    // alone, whoever it names. The mark is tested before the names, and the
    // addressee before the sender: marked messages and those of excluded
    // senders pass silently.
    if ((!state.Netmail || AddressedHere(base, state.FromAddress)) &&
        !base.HasAttribute(AttrCrash) && MatchesAny(base.GetTo(), state.ToList) &&
        !MatchesAny(base.GetFrom(), state.TwitList)) {
      Select(state, base, has_msgid, msgid);
    }
    base.CloseMessage();
    base.SeekNext();
  }
  MarkRepliedTo(state, reply_keys);
}

}  // namespace tolkar
