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
  ReportUnopenedMessage(state, number, state.Base->Status);
}

void ReportUnopenedMessage(RunState& state, int32_t number, int32_t status) {
  const std::string n = HexLong(static_cast<uint32_t>(number));
  const std::string rc = HexLong(static_cast<uint32_t>(status));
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

void ReportWaiting(RunState& state) {
  const std::string n = LongToStr(state.MessagesWaiting);
  const std::string cap = LongToStr(state.MaxReplies);
  ConsoleWrite(n + " message(s) wait for the next run (@maxreplies " + cap + ").\r\n");
  state.Log.Write(RunLog::kMessage, n + " message(s) wait for the next run, @maxreplies " + cap);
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

// The address an MSGID or REPLY line names (its second word), when it parses.
bool AddressOfId(const std::string& line, FidoAddress& addr) {
  static const DelimiterSet kBlanks = MakeDelimiters(" ");
  return ParseAddress(ExtractWord(2, line, kBlanks), addr);
}

// Whether an MSGID or REPLY line names `addr` as its origin.
bool FromAddress(const std::string& line, const FidoAddress& addr) {
  FidoAddress parsed;
  return AddressOfId(line, parsed) && parsed == addr;
}

// The narrowest From field of the formats keeps this many bytes of a name.
constexpr std::size_t kNarrowestNameField = 35;

// Whether the stored From name is FromName, also when the format cut it to
// the width of its field.
bool IsOwnName(const std::string& stored, const std::string& own) {
  if (stored.size() == own.size()) return stored == own;
  return stored.size() >= kNarrowestNameField && own.compare(0, stored.size(), stored) == 0;
}

// Whether the loaded message was written by this robot: from FromName, and
// from FromAddress by its MSGID (by the origin its format reads from the
// header and the INTL and FMPT lines when it has no MSGID that parses).
bool IsOwnMessage(MessageBase& base, const RunState& state, bool has_msgid,
                  const std::string& msgid) {
  if (!IsOwnName(base.GetFrom(), state.FromName)) return false;
  FidoAddress origin;
  if (!has_msgid || !AddressOfId(msgid, origin)) {
    origin = FidoAddress{};
    base.GetOrigAddress(origin);
  }
  return origin == state.FromAddress;
}

// A reply of this program names the message it answered: the key of that
// MSGID, when the reply carries a REPLY line. Only a message written on this
// system can be one: a copy from the network lacks the local attribute.
void NoteOwnReply(std::vector<uint64_t>& reply_keys, MessageBase& base) {
  if (!base.HasAttribute(AttrLocal)) return;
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

// Of selected messages that share one MSGID (not yet answered), only the
// first is answered; the others follow it (SameAs).
void FollowFirstOfEachMsgId(RunState& state) {
  std::vector<int32_t> order;
  for (std::size_t i = 0; i < state.Selected.size(); ++i) {
    if (!state.Selected[i].Answered) order.push_back(static_cast<int32_t>(i));
  }
  // By key, and within one key in walk order.
  std::stable_sort(order.begin(), order.end(), [&state](int32_t a, int32_t b) {
    return state.Selected[a].MsgIdKey < state.Selected[b].MsgIdKey;
  });
  for (std::size_t k = 1; k < order.size(); ++k) {
    SelectedMessage& m = state.Selected[order[k]];
    const SelectedMessage& before = state.Selected[order[k - 1]];
    if (m.MsgIdKey != before.MsgIdKey) continue;
    m.SameAs = before.SameAs >= 0 ? before.SameAs : order[k - 1];
  }
}

// Beyond MaxReplies, in walk order, the messages to answer wait for a later
// run, and so do the copies that follow them.
void LeaveBeyondMaxReplies(RunState& state) {
  if (state.MaxReplies < 0) return;
  int32_t replies = 0;
  for (SelectedMessage& m : state.Selected) {
    if (m.Answered) continue;
    if (m.SameAs >= 0) {
      m.Waiting = state.Selected[m.SameAs].Waiting;
    } else {
      m.Waiting = replies >= state.MaxReplies;
      if (!m.Waiting) ++replies;
    }
    if (m.Waiting) ++state.MessagesWaiting;
  }
}

// Whether the loaded message was written more than MaxAgeDays days before
// now. A date that is no date of the calendar (the zeros a format reads
// from a date it cannot parse, a DOS stamp without day or month) counts as
// old; a date in the future does not.
bool TooOld(MessageBase& base, const RunState& state, const MsgDateTime& now) {
  if (state.MaxAgeDays < 0) return false;
  MsgDateTime written{};
  base.GetDateWritten(written);
  if (!IsCalendarDate(written)) return true;
  constexpr int64_t kDay = 86400;
  auto seconds = [](const MsgDateTime& t) {
    return int64_t{DateToJulianDay(t)} * kDay + t.Hour * 3600 + t.Minute * 60 + t.Second;
  };
  return seconds(now) - seconds(written) > int64_t{state.MaxAgeDays} * kDay;
}

// Lists the loaded message for a dry run.
void List(RunState& state, MessageBase& base, Verdict what) {
  if (!state.DryRun) return;
  ListedMessage m;
  m.Number = base.CurrentNumber();
  m.From = base.GetFrom();
  m.To = base.GetTo();
  m.What = what;
  if (what == Verdict::kSelected) m.Selected = static_cast<int32_t>(state.Selected.size()) - 1;
  state.Listed.push_back(std::move(m));
}

// Sets the crash attribute of the loaded message and writes it back, for a
// message that gets no reply; a failure is reported (and so is not a
// success of the run).
// A dry run writes nothing.
void MarkWithoutReply(RunState& state, MessageBase& base) {
  if (state.DryRun) return;
  base.SetAttribute(AttrCrash, true);
  if (!base.WriteMessage()) {
    const std::string n = HexLong(static_cast<uint32_t>(base.CurrentNumber()));
    ReportUnwrittenMessage(
        state, base.CurrentNumber(),
        "unable to mark message " + n + ", rc=#" + HexLong(static_cast<uint32_t>(base.Status)));
  }
}

void Select(RunState& state, MessageBase& base, bool has_msgid, const std::string& msgid) {
  if (!state.DryRun) {
    ConsoleWrite("> encountered message from \"" + base.GetFrom() + "\" to \"" + base.GetTo() +
                 "\"\r\n");
  }
  ++state.MessagesSelected;
  if (has_msgid) {
    // Marked once its reply is in the base, so that a reply that cannot be
    // written leaves it for the next run.
    state.Selected.push_back(
        SelectedMessage{base.CurrentNumber(), base.GetPosition(), MsgIdKey(IdText(msgid))});
    List(state, base, Verdict::kSelected);
    return;
  }
  List(state, base, Verdict::kNoMsgId);
  if (!state.DryRun) {
    ConsoleWrite("? kludge MSGID is absent.\r\n");
    state.Log.Write(RunLog::kMessage,
                    "message " + HexLong(static_cast<uint32_t>(base.CurrentNumber())) + " from \"" +
                        base.GetFrom() + "\" not answered: it has no MSGID");
  }
  // Nothing will be written for it; the mark alone keeps later runs from
  // reporting it again. A failed rewrite leaves it unmarked, and says so.
  MarkWithoutReply(state, base);
}

// A reply to one of this robot's messages is never answered, so that two
// robots that answer each other stop after one round. It is reported once:
// the mark keeps later runs from looking at it again.
void PassReplyToRobot(RunState& state, MessageBase& base, const std::string& reply) {
  List(state, base, Verdict::kReplyToRobot);
  if (state.DryRun) return;
  const std::string from = base.GetFrom();
  ConsoleWrite("> not answering a reply to this robot from \"" + from + "\"\r\n");
  state.Log.Write(RunLog::kMessage,
                  "not answering message " + HexLong(static_cast<uint32_t>(base.CurrentNumber())) +
                      " from \"" + from + "\", a reply to this robot's " +
                      std::string(IdText(reply)));
  MarkWithoutReply(state, base);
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

// Looks at one loaded message: notes what it says of this robot's serials
// and replies, and selects it or passes it over.
void LookAt(RunState& state, MessageBase& base, std::vector<uint64_t>& reply_keys,
            const MsgDateTime& now) {
  std::string msgid;
  const bool has_msgid = base.FindLine(kMsgIdPrefix, msgid);
  if (has_msgid && FromAddress(msgid, state.FromAddress)) {
    uint32_t serial = 0;
    if (SerialOf(msgid, serial)) NoteMsgSerialInUse(serial);
    if (IsOwnName(base.GetFrom(), state.FromName)) NoteOwnReply(reply_keys, base);
  }
  // Netmail to other nodes only passes through this one: it is left alone,
  // whoever it names.
  if ((state.Netmail && !AddressedHere(base, state.FromAddress)) ||
      !MatchesAny(base.GetTo(), state.ToList)) {
    ++state.MessagesNotForUs;
    return;
  }
  // Marked messages, those of excluded senders, this robot's own, and old
  // ones pass silently.
  if (base.HasAttribute(AttrCrash)) return List(state, base, Verdict::kMarked);
  if (MatchesAny(base.GetFrom(), state.TwitList)) return List(state, base, Verdict::kExcludedSender);
  if (IsOwnMessage(base, state, has_msgid, msgid)) return List(state, base, Verdict::kOwnMessage);
  if (TooOld(base, state, now)) return List(state, base, Verdict::kTooOld);
  std::string reply;
  if (base.FindLine(kReplyPrefix, reply) && FromAddress(reply, state.FromAddress)) {
    return PassReplyToRobot(state, base, reply);
  }
  Select(state, base, has_msgid, msgid);
}

}  // namespace

void SelectMessages(RunState& state) {
  MessageBase& base = *state.Base;
  // The replies of this robot in the base, by the MSGID each names.
  std::vector<uint64_t> reply_keys;
  MsgDateTime now{};
  GetNow(now);
  base.SeekFrom(1);
  while (base.SeekFound()) {
    if (!base.OpenMessage()) {
      if (state.DryRun) {
        state.Listed.push_back(ListedMessage{base.CurrentNumber(), std::string(), std::string(),
                                             Verdict::kUnreadable, base.Status});
      } else {
        ReportUnopenedMessage(state, base.CurrentNumber());
      }
      ++state.MessagesSkipped;
      base.SeekNext();
      continue;
    }
    ++state.MessagesRead;
    LookAt(state, base, reply_keys, now);
    base.CloseMessage();
    base.SeekNext();
  }
  MarkRepliedTo(state, reply_keys);
  FollowFirstOfEachMsgId(state);
  LeaveBeyondMaxReplies(state);
}

}  // namespace tolkar
