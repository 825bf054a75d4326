// Storing JAM messages: new replies, marked loaded messages, headers,
// deletion, the subfield limit, and a disk that fails during a store.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "jam_fixture.h"
#include "msgbase/jam/jam_message_base.h"
#include "support/version.h"
#include "testutil/fault_injection.h"
#include "testutil/jam_reader.h"

namespace tolkar::test {
namespace {


class JamWriteTest : public JamTest {
 protected:
  // A base of Stored() and StoredEcho(), ModCounter 9 (defined below).
  void WriteStoredPair();
  // Loads messages 1 and 2 in turn, marks each, lets `more` do more to it
  // and stores it; the count of messages stays 2.
  void MarkBoth(JamMessageBase& base, const std::function<void(JamMessageBase&)>& more) {
    for (int32_t n : {1, 2}) {
      base.SetPosition(n);
      ASSERT_TRUE(base.OpenMessage());
      base.SetAttribute(AttrCrash, true);
      more(base);
      ASSERT_TRUE(base.WriteMessage());
      base.CloseMessage();
    }
    EXPECT_EQ(base.MessageCount(), 2);
  }
  // Starts a reply in a new base and writes its lines.
  void StartReply(JamMessageBase& base, const std::vector<std::string>& lines) {
    ASSERT_TRUE(base.StartNewMessage());
    base.SetFrom("Answering Machine");
    base.SetTo("John Smith");
    base.SetSubject("Re: your message");
    for (const auto& l : lines) base.WriteLine(l);
  }
};

TEST_F(JamWriteTest, ReplyIsStoredWithItsSubfieldsInOrder) {
  JamMessageBase base;
  ASSERT_TRUE(base.Create(base_));
  ASSERT_TRUE(base.StartNewMessage());
  EXPECT_EQ(base.CurrentNumber(), 1);
  EXPECT_EQ(base.MessageHeader().MessageNumber, 1u);
  EXPECT_EQ(base.IndexPosition(), 0);
  base.SetFrom("Answering Machine");
  base.SetTo("John Smith");
  base.SetSubject("Re: your message");
  base.SetAttribute(AttrLocal, true);
  base.WriteLine("\x01MSGID: 2:5020/1 12345678");
  base.WriteLine("\x01REPLY: 2:5020/2.0 0badcafe");
  base.WriteLine("\x01PID: " TOLKAR_PRODUCT);
  base.WriteLine("Hello John!");
  base.WriteLine("--- " TOLKAR_PRODUCT);
  ASSERT_TRUE(base.WriteMessage());
  EXPECT_TRUE(base.MessageExists(1));
  EXPECT_TRUE(base.CloseMessage());
  base.Close();

  JamArea area = Read();
  EXPECT_EQ(area.base.active_msgs, 1u);
  EXPECT_EQ(area.base.mod_counter, 1u);
  ASSERT_EQ(area.index.size(), 1u);
  EXPECT_EQ(area.index[0].hdr_offset, 1024u);
  EXPECT_EQ(area.index[0].user_crc, JamNameCrc("John Smith"));
  auto msgs = Messages(area);
  ASSERT_EQ(msgs.size(), 1u);
  const JamMsgHeaderRec& h = msgs[0].header;
  EXPECT_EQ(h.signature, std::string("JAM\0", 4));
  EXPECT_EQ(h.revision, 1);
  EXPECT_EQ(h.reserved_word, 0);
  EXPECT_EQ(h.times_read, 0u);
  EXPECT_EQ(h.message_number, 1u);
  EXPECT_EQ(h.attribute, jam_attr::kLocal);
  EXPECT_EQ(h.attribute2, 0u);
  EXPECT_EQ(h.date_written, kJamFixedNowUnix);
  EXPECT_EQ(h.date_processed, kJamFixedNowUnix);
  EXPECT_EQ(h.date_received, 0u);
  EXPECT_EQ(h.reply_to + h.reply_1st + h.reply_next + h.cost, 0u);
  EXPECT_EQ(h.password_crc, 0xFFFFFFFFu);
  EXPECT_EQ(h.msgid_crc, JamNameCrc("2:5020/1 12345678"));
  EXPECT_EQ(h.reply_crc, JamNameCrc("2:5020/2.0 0badcafe"));
  const std::vector<Sub> want = {
      {jam_id::kSenderName, "Answering Machine"},
      {jam_id::kOAddress, "2:5020/1.0"},
      {jam_id::kReceiverName, "John Smith"},
      // No destination in the text: the origin is repeated.
      {jam_id::kDAddress, "2:5020/1.0"},
      {jam_id::kSubject, "Re: your message"},
      {jam_id::kMsgId, "2:5020/1 12345678"},
      {jam_id::kReplyId, "2:5020/2.0 0badcafe"},
      {jam_id::kPid, TOLKAR_PRODUCT},
  };
  EXPECT_EQ(SubsOf(h), want);
  for (const auto& s : h.subfields) EXPECT_EQ(s.hi_id, 0);
  EXPECT_EQ(msgs[0].text, "Hello John!\r--- " TOLKAR_PRODUCT "\r");
  EXPECT_EQ(h.txt_offset, 0u);
  // SubfieldLen is the sum of 8 + data bytes over all subfields.
  uint32_t sum = 0;
  for (const auto& s : h.subfields) sum += 8 + static_cast<uint32_t>(s.data.size());
  EXPECT_EQ(h.subfield_len, sum);
}

// A new message carries the type bit of the area it goes into, beside the
// attributes set on it; a base of no mail type gives none. Without a
// destination the origin is repeated as DADDRESS, except in an echo area:
// there it would name this system as the addressee of a public message.
TEST_F(JamWriteTest, NewMessagesCarryTheTypeOfTheirArea) {
  struct Case {
    const char* name;
    int kind;  // for SetMailType; 3 clears every type
    uint32_t want;
    bool daddress;
  } cases[] = {
      {"netmail", 0, jam_attr::kLocal | jam_attr::kTypeNet, true},
      {"echomail", 1, jam_attr::kLocal | jam_attr::kTypeEcho, false},
      {"local", 2, jam_attr::kLocal | jam_attr::kTypeLocal, true},
      {"no type", 3, jam_attr::kLocal, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JamMessageBase base;
    ASSERT_TRUE(base.Create(base_));
    base.SetMailType(static_cast<uint8_t>(c.kind));
    StartReply(base, {"\x01MSGID: 2:5020/1 12345678", "Hello"});
    base.SetAttribute(AttrLocal, true);
    ASSERT_TRUE(base.WriteMessage());
    base.CloseMessage();
    base.Close();
    const auto msgs = Messages(Read());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].header.attribute, c.want);
    const JamSubfieldRec* dest = msgs[0].header.Find(jam_id::kDAddress);
    ASSERT_EQ(dest != nullptr, c.daddress);
    if (dest != nullptr) {
      EXPECT_EQ(dest->data, "2:5020/1.0");
    }
  }
}

TEST_F(JamWriteTest, SenderSubfieldBytesAndEmptyFields) {
  JamMessageBase base;
  ASSERT_TRUE(base.Create(base_));
  ASSERT_TRUE(base.StartNewMessage());
  base.SetFrom("Sysop");
  ASSERT_TRUE(base.WriteMessage());
  base.Close();
  const Bytes jhr = ReadFileBytes(base_ + ".JHR");
  ASSERT_GE(jhr.size(), 1024u + 76 + 13);
  const Bytes sender(jhr.begin() + 1024 + 76, jhr.begin() + 1024 + 76 + 13);
  EXPECT_EQ(sender, (Bytes{0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'S', 'y', 's', 'o', 'p'}));
  auto msgs = Messages(Read());
  ASSERT_EQ(msgs.size(), 1u);
  // No subject subfield; an empty receiver name is still written.
  const std::vector<Sub> want = {{jam_id::kSenderName, "Sysop"},
                                 {jam_id::kOAddress, "0:0/0.0"},
                                 {jam_id::kReceiverName, ""},
                                 {jam_id::kDAddress, "0:0/0.0"}};
  EXPECT_EQ(SubsOf(msgs[0].header), want);
  EXPECT_EQ(msgs[0].text, "");
}

TEST_F(JamWriteTest, TextLinesAreClassified) {
  JamMessageBase base;
  ASSERT_TRUE(base.Create(base_));
  StartReply(base, {
                       "\x01MSGID:nospace",
                       "\x01INTL 2:5030/7 2:5040/8",
                       "\x01" "FMPT 5",
                       "\x01TOPT 3",
                       "\x01TZUTC: 0300",
                       "Body one",
                       "",
                       "SEEN-BY:x",
                       " SEEN-BY: 1",
                       "SEEN-BY: 5020/1",
                       "\x01Via 2:5020/1",
                       "\x01PATH: 5020/1",
                       "\x01" "FLAGS: DIR",
                       "\x01REPLY: 1:2/3 abc",
                       "\x01MSGID: " + std::string(300, 'x'),
                   });
  base.TextWrite("tail", 4);  // a last line without CR
  ASSERT_TRUE(base.WriteMessage());
  base.Close();
  auto msgs = Messages(Read());
  ASSERT_EQ(msgs.size(), 1u);
  const std::vector<Sub> want = {
      {jam_id::kSenderName, "Answering Machine"},
      // INTL and FMPT give the origin, INTL and TOPT the destination.
      {jam_id::kOAddress, "2:5040/8.5"},
      {jam_id::kReceiverName, "John Smith"},
      {jam_id::kDAddress, "2:5030/7.3"},
      {jam_id::kSubject, "Re: your message"},
      {jam_id::kFtsKludge, "MSGID:nospace"},
      {jam_id::kFtsKludge, "TZUTC: 0300"},
      {jam_id::kSeenBy2D, "5020/1"},
      {jam_id::kTrace, "2:5020/1"},
      {jam_id::kPath2D, "5020/1"},
      {jam_id::kFlags, "DIR"},
      {jam_id::kReplyId, "1:2/3 abc"},
      // A 300-character line is cut to 255 before its data is taken.
      {jam_id::kMsgId, std::string(247, 'x')},
  };
  EXPECT_EQ(SubsOf(msgs[0].header), want);
  EXPECT_EQ(msgs[0].header.msgid_crc, JamNameCrc(std::string(247, 'x')));
  EXPECT_EQ(msgs[0].text, "Body one\r\rSEEN-BY:x\r SEEN-BY: 1\rtail\r");
}

TEST_F(JamWriteTest, MalformedMsgidLineLeavesTheChecksumAlone) {
  JamMessageBase base;
  ASSERT_TRUE(base.Create(base_));
  StartReply(base, {"\x01MSGID:2:5020/1 1", "Body"});
  ASSERT_TRUE(base.WriteMessage());
  base.Close();
  auto msgs = Messages(Read());
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].header.msgid_crc, 0xFFFFFFFFu);
  EXPECT_EQ(msgs[0].header.Find(jam_id::kMsgId), nullptr);
}

TEST_F(JamWriteTest, SubfieldsStopAtTheAreaLimitAndLongBodyLinesStayWhole) {
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) {
    std::string l = "SEEN-BY: " + std::to_string(1000 + i) + " ";
    l += std::string(200 - l.size(), 'n');
    lines.push_back(l);
  }
  const std::string long_line(20000, 'b');
  lines.push_back(long_line);
  lines.push_back("\x01PATH: 5020/1");  // after the limit: left out too
  JamMessageBase base;
  ASSERT_TRUE(base.Create(base_));
  StartReply(base, lines);
  ASSERT_TRUE(base.WriteMessage());
  base.Close();
  auto msgs = Messages(Read());
  ASSERT_EQ(msgs.size(), 1u);
  const JamMsgHeaderRec& h = msgs[0].header;
  EXPECT_LE(h.subfield_len, 12288u);
  const auto seen = h.All(jam_id::kSeenBy2D);
  ASSERT_GT(seen.size(), 10u);
  ASSERT_LT(seen.size(), 100u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], lines[i].substr(9)) << i;
  // The next one would not have fitted.
  EXPECT_GT(h.subfield_len + 8 + 191, 12288u);
  EXPECT_EQ(h.Find(jam_id::kPath2D), nullptr);
  EXPECT_EQ(msgs[0].text, long_line + "\r");
}

// A message as another tosser stored it: names, both addresses, a MSGID,
// subfields this system does not interpret, and header fields it does not
// maintain.
JamMsgSpec Stored() {
  JamMsgSpec m;
  m.subfields = {
      {jam_id::kSenderName, "John Smith"},
      {jam_id::kReceiverName, "Robot"},
      {jam_id::kSubject, "Question"},
      {jam_id::kOAddress, "2:5020/2"},  // three parts, as some tossers write it
      {jam_id::kDAddress, "2:5020/1.0"},
      {jam_id::kMsgId, "2:5020/2 0badcafe"},
      {jam_id::kTzUtcInfo, "0300"},
      {jam_id::kFtsKludge, "CHRS: CP866 2"},
      {jam_id::kEnclosedFileWAlias, std::string("F.ZIP\0alias", 11), 3},
      {jam_id::kSeenBy2D, "5020/1 2"},
      {jam_id::kPath2D, "5020/2"},
  };
  m.text = "Hello robot,\rare you there?\r";
  m.attribute = jam_attr::kTypeEcho;
  m.attribute2 = 0x55;
  m.times_read = 3;
  m.reply_to = 11;
  m.reply_1st = 12;
  m.reply_next = 13;
  m.cost = 7;
  m.date_written = 1000000000;
  m.date_processed = 1000000100;
  m.msgid_crc = 0x12345678;  // wrong, as a tosser may have stored it
  m.reply_crc = 0x0BADF00D;
  return m;
}

// An echomail message with an origin address and no destination subfield.
JamMsgSpec StoredEcho() {
  JamMsgSpec m;
  m.subfields = {{jam_id::kSenderName, "Mary Jones"},
                 {jam_id::kReceiverName, "Robot"},
                 {jam_id::kOAddress, "2:5020/7.0"}};
  m.text = "No MSGID here\r";
  return m;
}

void JamWriteTest::WriteStoredPair() {
  JamBaseSpec layout;
  layout.messages = {Stored(), StoredEcho()};
  layout.mod_counter = 9;
  WriteJamBase(base_, layout);
}

// Bytes that differ between two files of the same size, as (offset, was,
// now) triples.
std::vector<std::tuple<size_t, uint8_t, uint8_t>> Differences(const Bytes& was, const Bytes& now) {
  std::vector<std::tuple<size_t, uint8_t, uint8_t>> out;
  for (size_t i = 0; i < was.size() && i < now.size(); ++i) {
    if (was[i] != now[i]) out.emplace_back(i, was[i], now[i]);
  }
  return out;
}

TEST_F(JamWriteTest, MarkingWritesOnlyTheAttributeInPlace) {
  WriteStoredPair();
  const Bytes jhr_before = ReadFileBytes(base_ + ".jhr");
  const Bytes jdx_before = ReadFileBytes(base_ + ".jdx");
  const Bytes jdt_before = ReadFileBytes(base_ + ".jdt");
  const auto old_msgs = Messages(Read());
  ASSERT_EQ(old_msgs.size(), 2u);

  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  // Each is stored twice: the second time unchanged, which writes nothing.
  MarkBoth(base, [](JamMessageBase& b) { ASSERT_TRUE(b.WriteMessage()); });
  base.Close();

  // The .JDX and .JDT files are untouched; of the .JHR file only the
  // ModCounter of the base header (9 + 2) and the crash bit (0x100, the
  // second byte of Attribute at offset 52) of each header changed.
  EXPECT_EQ(ReadFileBytes(base_ + ".jdx"), jdx_before);
  EXPECT_EQ(ReadFileBytes(base_ + ".jdt"), jdt_before);
  const Bytes jhr_after = ReadFileBytes(base_ + ".jhr");
  ASSERT_EQ(jhr_after.size(), jhr_before.size());
  using Diff = std::tuple<size_t, uint8_t, uint8_t>;
  const std::vector<Diff> want = {
      Diff{8, 9, 11},
      Diff{old_msgs[0].header.offset + 53, 0x00, 0x01},
      Diff{old_msgs[1].header.offset + 53, 0x00, 0x01},
  };
  EXPECT_EQ(Differences(jhr_before, jhr_after), want);

  // Loaded again, the marked message reads as before, now with the mark.
  ASSERT_TRUE(base.Open(base_));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_TRUE(base.HasAttribute(AttrCrash));
  EXPECT_EQ(base.GetFrom(), "John Smith");
  std::string line;
  EXPECT_TRUE(base.FindLine("\x01MSGID:", line));
  EXPECT_EQ(line, "\x01MSGID: 2:5020/2 0badcafe");
}

// A loaded message changed beyond its attribute cannot be stored in place:
// a whole new copy goes to the ends of the files, and the header it
// replaces is flagged deleted, with no text, so that no second live header
// of the message remains.
TEST_F(JamWriteTest, AChangedMessageIsStoredAsANewCopyKeepingWhatItCarries) {
  WriteStoredPair();
  const Bytes jhr_before = ReadFileBytes(base_ + ".jhr");
  const Bytes jdt_before = ReadFileBytes(base_ + ".jdt");
  auto old_msgs = Messages(Read());
  ASSERT_EQ(old_msgs.size(), 2u);

  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  MarkBoth(base, [](JamMessageBase& b) {
    b.TextSeek(b.TextSize());
    b.WriteLine("P.S.");
  });
  base.Close();

  JamArea after = Read();
  EXPECT_EQ(after.base.active_msgs, 2u);
  EXPECT_EQ(after.base.mod_counter, 11u);
  auto msgs = Messages(after);
  ASSERT_EQ(msgs.size(), 2u);

  // The old copies stay where they were, flagged deleted with no text;
  // nothing else of them changed.
  ASSERT_GT(after.jhr.size(), jhr_before.size());
  EXPECT_TRUE(std::equal(jdt_before.begin(), jdt_before.end(), after.jdt.begin()));
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    JamMsgHeaderRec old;
    ASSERT_TRUE(after.HeaderAt(old_msgs[i].header.offset, old));
    EXPECT_EQ(old.attribute, old_msgs[i].header.attribute | jam_attr::kDeleted);
    EXPECT_EQ(old.txt_len, 0u);
    EXPECT_EQ(old.txt_offset, old_msgs[i].header.txt_offset);
    EXPECT_EQ(SubsOf(old), SubsOf(old_msgs[i].header));
  }
  // Two full copies were appended: the index points past the old end.
  EXPECT_EQ(msgs[0].index.hdr_offset, jhr_before.size());
  EXPECT_EQ(after.jhr.size(), jhr_before.size() + 2 * 76 + msgs[0].header.subfield_len +
                                  msgs[1].header.subfield_len);
  EXPECT_EQ(after.jdt.size(), jdt_before.size() + msgs[0].text.size() + msgs[1].text.size());

  const JamMsgHeaderRec& h = msgs[0].header;
  const JamMsgHeaderRec& o = old_msgs[0].header;
  EXPECT_EQ(h.attribute, jam_attr::kTypeEcho | jam_attr::kCrash);
  EXPECT_EQ(h.attribute2, o.attribute2);
  EXPECT_EQ(h.times_read, o.times_read);
  EXPECT_EQ(h.reply_to, o.reply_to);
  EXPECT_EQ(h.reply_1st, o.reply_1st);
  EXPECT_EQ(h.reply_next, o.reply_next);
  EXPECT_EQ(h.cost, o.cost);
  EXPECT_EQ(h.date_written, o.date_written);
  EXPECT_EQ(h.date_processed, o.date_processed);
  EXPECT_EQ(h.message_number, o.message_number);
  EXPECT_EQ(h.msgid_crc, JamNameCrc("2:5020/2 0badcafe"));
  EXPECT_EQ(h.reply_crc, 0x0BADF00Du);  // no REPLY line: kept as it stood
  const std::vector<Sub> want = {
      {jam_id::kSenderName, "John Smith"},
      {jam_id::kOAddress, "2:5020/2"},
      {jam_id::kReceiverName, "Robot"},
      {jam_id::kDAddress, "2:5020/1.0"},
      {jam_id::kSubject, "Question"},
      {jam_id::kMsgId, "2:5020/2 0badcafe"},
      {jam_id::kFtsKludge, "CHRS: CP866 2"},
      {jam_id::kSeenBy2D, "5020/1 2"},
      {jam_id::kPath2D, "5020/2"},
      // Not interpreted: after the built ones, in the order read.
      {jam_id::kTzUtcInfo, "0300"},
      {jam_id::kEnclosedFileWAlias, std::string("F.ZIP\0alias", 11)},
  };
  EXPECT_EQ(SubsOf(h), want);
  EXPECT_EQ(h.subfields.back().hi_id, 3);
  EXPECT_EQ(msgs[0].text, old_msgs[0].text + "P.S.\r");

  // The echomail message gets no destination address, and no MSGID.
  const std::vector<Sub> want_echo = {{jam_id::kSenderName, "Mary Jones"},
                                      {jam_id::kOAddress, "2:5020/7.0"},
                                      {jam_id::kReceiverName, "Robot"}};
  EXPECT_EQ(SubsOf(msgs[1].header), want_echo);
  EXPECT_EQ(msgs[1].header.msgid_crc, 0xFFFFFFFFu);
  EXPECT_EQ(msgs[1].text, "No MSGID here\rP.S.\r");
}

TEST_F(JamWriteTest, IntlLineOfALoadedMessageOverridesItsAddresses) {
  JamMsgSpec m = StoredEcho();
  m.subfields.push_back({jam_id::kDAddress, "2:5020/1.0"});
  m.subfields.push_back({jam_id::kFtsKludge, "INTL 2:5030/7 2:5040/8"});
  JamBaseSpec layout;
  layout.messages = {m};
  WriteJamBase(base_, layout);
  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessage());
  base.TextSeek(base.TextSize());
  base.WriteLine("P.S.");  // a change: the message is stored anew
  ASSERT_TRUE(base.WriteMessage());
  base.Close();
  auto msgs = Messages(Read());
  ASSERT_EQ(msgs.size(), 1u);
  const std::vector<Sub> want = {{jam_id::kSenderName, "Mary Jones"},
                                 {jam_id::kOAddress, "2:5040/8.0"},
                                 {jam_id::kReceiverName, "Robot"},
                                 {jam_id::kDAddress, "2:5030/7.0"}};
  EXPECT_EQ(SubsOf(msgs[0].header), want);
}

TEST_F(JamWriteTest, EveryChangedStoreMovesTheHeaderAndFlagsTheOneBefore) {
  JamBaseSpec layout;
  layout.messages = {StoredEcho()};
  WriteJamBase(base_, layout);
  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessage());
  std::vector<int32_t> positions = {base.HeaderPosition()};
  for (const char* subject : {"First", "Second"}) {
    base.SetSubject(subject);
    ASSERT_TRUE(base.WriteMessage());
    positions.push_back(base.HeaderPosition());
    EXPECT_GT(positions.back(), positions[positions.size() - 2]);
  }
  // Unchanged since the last store: the mark goes in place.
  base.SetAttribute(AttrCrash, true);
  ASSERT_TRUE(base.WriteMessage());
  EXPECT_EQ(base.HeaderPosition(), positions.back());
  EXPECT_EQ(base.IndexPosition(), 0);
  base.Close();
  JamArea area = Read();
  ASSERT_EQ(area.index.size(), 1u);
  EXPECT_EQ(area.index[0].hdr_offset, static_cast<uint32_t>(positions.back()));
  EXPECT_EQ(area.base.mod_counter, 3u);
  for (size_t i = 0; i < positions.size(); ++i) {
    SCOPED_TRACE(i);
    JamMsgHeaderRec h;
    ASSERT_TRUE(area.HeaderAt(static_cast<uint32_t>(positions[i]), h));
    const bool last = i + 1 == positions.size();
    EXPECT_EQ((h.attribute & jam_attr::kDeleted) != 0, !last);
    EXPECT_EQ((h.attribute & jam_attr::kCrash) != 0, last);
  }
  auto msgs = Messages(area);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].header.Find(jam_id::kSubject)->data, "Second");
}

TEST_F(JamWriteTest, WriteHeaderRewritesInPlaceOnlyAStoredHeader) {
  JamBaseSpec layout;
  layout.messages = {StoredEcho()};
  WriteJamBase(base_, layout);
  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessage());
  base.SetAttribute(AttrCrash, true);
  ASSERT_TRUE(base.WriteHeader());
  const size_t size = ReadFileBytes(base_ + ".jhr").size();
  base.CloseMessage();
  // A started message has no stored header yet: nothing is overwritten.
  ASSERT_TRUE(base.StartNewMessage());
  EXPECT_FALSE(base.WriteHeader());
  base.CloseMessage();
  base.Close();
  JamArea area = Read();
  EXPECT_EQ(area.jhr.size(), size);
  EXPECT_EQ(area.base.signature, std::string("JAM\0", 4));
  auto msgs = Messages(area);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].header.offset, 1024u);
  EXPECT_EQ(msgs[0].header.attribute, jam_attr::kCrash);
  EXPECT_EQ(SubsOf(msgs[0].header).size(), 3u);
}

// As the other programs delete: the header gets DELETED and TxtLen 0 in
// place, the index entry becomes 0xFFFFFFFF in both fields where it stands,
// ActiveMsgs goes down by one and ModCounter up by one; no other entry
// moves.
TEST_F(JamWriteTest, DeleteFlagsTheMessageAndEveryOtherKeepsItsNumber) {
  JamBaseSpec layout;
  layout.messages = {StoredEcho(), Stored(), StoredEcho()};
  layout.messages[2].subfields[0].data = "Cat";
  layout.mod_counter = 4;
  WriteJamBase(base_, layout);
  const JamArea before = Read();
  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  base.SetPosition(2);
  ASSERT_TRUE(base.OpenMessage());
  ASSERT_TRUE(base.DeleteMessage());
  EXPECT_EQ(base.MessageCount(), 2);
  EXPECT_EQ(base.CurrentNumber(), 2);
  EXPECT_FALSE(base.MessageExists(2));
  // Storing the deleted message again is refused.
  EXPECT_FALSE(base.WriteMessage());
  base.CloseMessage();
  EXPECT_FALSE(base.OpenMessage());
  EXPECT_EQ(base.Status, 0x2007);
  // Deleting it again changes nothing.
  EXPECT_TRUE(base.DeleteMessage());
  base.SeekNext();
  EXPECT_EQ(base.CurrentNumber(), 3);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(base.GetFrom(), "Cat");
  base.Close();

  JamArea area = Read();
  EXPECT_EQ(area.base.active_msgs, 2u);
  EXPECT_EQ(area.base.mod_counter, 5u);
  EXPECT_EQ(area.jhr.size(), before.jhr.size());
  EXPECT_EQ(area.jdt, before.jdt);
  ASSERT_EQ(area.index.size(), 3u);
  EXPECT_EQ(area.index[0].hdr_offset, before.index[0].hdr_offset);
  EXPECT_EQ(area.index[1].hdr_offset, 0xFFFFFFFFu);
  EXPECT_EQ(area.index[1].user_crc, 0xFFFFFFFFu);
  EXPECT_EQ(area.index[2].hdr_offset, before.index[2].hdr_offset);
  JamMsgHeaderRec gone;
  ASSERT_TRUE(area.HeaderAt(before.index[1].hdr_offset, gone));
  EXPECT_EQ(gone.attribute, jam_attr::kTypeEcho | jam_attr::kDeleted);
  EXPECT_EQ(gone.txt_len, 0u);
  auto msgs = Messages(area);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].number, 3u);
  EXPECT_EQ(msgs[1].header.Find(jam_id::kSenderName)->data, "Cat");
}

TEST_F(JamWriteTest, ADeleteWhoseWriteFailsIsReportedAndCountsNothing) {
  JamBaseSpec layout;
  layout.messages = {StoredEcho(), Stored()};
  WriteJamBase(base_, layout);
  FaultInjector inj(kOpWrite);  // wraps the files the base opens
  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessage());
  inj.ResetCount();
  inj.FailAt(1, Fault::kIoError, 0);
  EXPECT_FALSE(base.DeleteMessage());
  EXPECT_TRUE(inj.Fired());
  EXPECT_EQ(base.Status, 0x2009);
  EXPECT_EQ(base.MessageCount(), 2);
  inj.CountOnly();
  base.CloseMessage();
  base.Close();
  EXPECT_EQ(Read().base.active_msgs, 2u);
}

// A disk that fails at any write or seek of a store: the index entry keeps
// pointing at a complete copy (the old one, or none for a new message), and
// the store reports the failure.
TEST_F(JamWriteTest, FailedWritesLoseNothing) {
  JamBaseSpec layout;
  layout.messages = {Stored()};
  const unsigned counted = kOpWrite | kOpSeek;

  auto store = [&](JamMessageBase& base, bool reply) {
    if (reply) {
      ASSERT_TRUE(base.StartNewMessage());
      base.SetFrom("Answering Machine");
      base.SetTo("John Smith");
      base.WriteLine("\x01MSGID: 2:5020/1 12345678");
      base.WriteLine("Hello John");
    } else {
      base.SeekFrom(1);
      ASSERT_TRUE(base.OpenMessage());
      base.SetAttribute(AttrCrash, true);
    }
  };

  for (bool reply : {false, true}) {
    SCOPED_TRACE(reply ? "new reply" : "marked message");
    // Count the operations of one store.
    uint64_t total = 0;
    {
      TempDir dir;
      WriteJamBase(dir.Sub("a"), layout);
      FaultInjector inj(counted);
      JamMessageBase base;
      ASSERT_TRUE(base.Open(dir.Sub("a")));
      store(base, reply);
      inj.ResetCount();
      ASSERT_TRUE(base.WriteMessage());
      total = inj.Count();
    }
    // A mark is one write in place; a reply writes text, header and entry.
    ASSERT_GE(total, reply ? 3u : 1u);
    for (uint64_t k = 1; k <= total; ++k) {
      for (Fault fault : {Fault::kDiskFull, Fault::kIoError}) {
        SCOPED_TRACE(testing::Message() << "operation " << k << (fault == Fault::kDiskFull ? " full" : " io"));
        TempDir dir;
        WriteJamBase(dir.Sub("a"), layout);
        const size_t sizes[] = {ReadFileBytes(dir.Sub("a") + ".jhr").size(),
                                ReadFileBytes(dir.Sub("a") + ".jdx").size(),
                                ReadFileBytes(dir.Sub("a") + ".jdt").size()};
        const JamMsgHeaderRec old = [&] {
          JamArea a;
          EXPECT_TRUE(a.Load(dir.Sub("a")));
          std::vector<JamMessageRec> v;
          EXPECT_TRUE(a.Messages(v));
          return v.at(0).header;
        }();
        bool stored = false;
        {
          FaultInjector inj(counted);
          JamMessageBase base;
          ASSERT_TRUE(base.Open(dir.Sub("a")));
          store(base, reply);
          inj.ResetCount();
          inj.FailAt(k, fault, 3);  // a partial write, short of an index record
          stored = base.WriteMessage();
          ASSERT_TRUE(inj.Fired());
          EXPECT_FALSE(stored);
          EXPECT_EQ(base.Status, 0x2009);
          inj.CountOnly();
          base.CloseMessage();
          base.Close();
        }
        JamArea area;
        std::string error;
        ASSERT_TRUE(area.Load(dir.Sub("a"), &error)) << error;
        std::vector<JamMessageRec> msgs;
        ASSERT_TRUE(area.Messages(msgs, &error)) << error;
        // The stored message is there, whole and unchanged; a reply whose
        // store failed has no entry, and the files are cut back to where
        // they ended, so that nothing is left for a later store to append
        // behind.
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_EQ(area.jhr.size(), sizes[0]);
        EXPECT_EQ(area.jdx.size(), sizes[1]);
        EXPECT_EQ(area.jdt.size(), sizes[2]);
        EXPECT_EQ(msgs[0].header.offset, 1024u);
        EXPECT_EQ(msgs[0].header.attribute, old.attribute);
        EXPECT_EQ(msgs[0].text, Stored().text);
        EXPECT_EQ(msgs[0].header.subfields.size(), Stored().subfields.size());
        // The base opens again, and the reply's count is mended on opening.
        JamMessageBase again;
        ASSERT_TRUE(again.Open(dir.Sub("a")));
        EXPECT_EQ(again.MessageCount(), 1);
      }
    }
  }
}

// Close reports through Status: 0 when it wrote nothing or its write of
// the base header went through, JamErrWrite when that write failed (the
// replies stored before it are then in the files, the count not).
TEST_F(JamWriteTest, CloseReportsAFailedWriteOfTheBaseHeader) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing" : "working");
    JamBaseSpec layout;
    layout.messages = {StoredEcho()};
    WriteJamBase(base_, layout);
    FaultInjector inj(kOpWrite);
    JamMessageBase base;
    ASSERT_TRUE(base.Open(base_));
    ASSERT_TRUE(base.StartNewMessage());
    base.SetTo("Somebody");
    ASSERT_TRUE(base.WriteMessage());
    base.CloseMessage();
    base.Status = 0x2006;  // an earlier failure does not stick to Close
    inj.ResetCount();
    if (fail) inj.FailAt(1, Fault::kDiskFull);
    base.Close();
    EXPECT_EQ(inj.Fired(), fail);
    EXPECT_EQ(base.Status, fail ? 0x2009 : 0);
    EXPECT_EQ(Read().base.active_msgs, fail ? 1u : 2u);
  }
  // A session that wrote nothing writes nothing at all.
  FaultInjector inj(kOpWrite);
  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessage());
  ASSERT_TRUE(base.WriteMessage());  // unchanged: nothing to write
  base.CloseMessage();
  base.Close();
  EXPECT_EQ(base.Status, 0);
  EXPECT_EQ(inj.Count(), 0u);
}

// A message loaded without its body can have its attribute stored, in
// place, but not a change that needs a whole new copy.
TEST_F(JamWriteTest, AMessageLoadedWithoutItsBodyIsNotStoredAnew) {
  JamBaseSpec layout;
  layout.messages = {Stored()};
  WriteJamBase(base_, layout);
  const Bytes jdt = ReadFileBytes(base_ + ".jdt");
  const size_t jhr_size = ReadFileBytes(base_ + ".jhr").size();
  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessageHeader());
  base.SetAttribute(AttrCrash, true);
  EXPECT_TRUE(base.WriteMessage());
  base.SetSubject("Changed");
  EXPECT_FALSE(base.WriteMessage());
  EXPECT_EQ(base.Status, 0x2009);
  base.CloseMessage();
  base.Close();
  EXPECT_EQ(ReadFileBytes(base_ + ".jdt"), jdt);
  const JamArea area = Read();
  EXPECT_EQ(area.jhr.size(), jhr_size);
  auto msgs = Messages(area);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].header.attribute, Stored().attribute | jam_attr::kCrash);
  EXPECT_EQ(msgs[0].text, Stored().text);
}

// Damaged bases where a mark in place would change another message or be
// undone: an entry pointing into the middle of another's header (so that
// the other's Attribute lies in it), and a last header whose subfields run
// past the end of the file (so that what is appended behind it would be
// read as part of it). The mark goes into a whole new copy instead; the
// shared header stays as it was, the cut one is flagged deleted.
TEST_F(JamWriteTest, MarksThatWouldReachOtherBytesAreStoredAsNewCopies) {
  struct Case {
    const char* name;
    std::function<void(JamBaseSpec&, const std::vector<uint32_t>& offsets)> damage;
  };
  const Case cases[] = {
      {"an entry into the middle of the header",
       [](JamBaseSpec& l, const std::vector<uint32_t>& offsets) {
         l.messages[1].hdr_offset = offsets[0] + 40;  // covers 1's Attribute at +52
       }},
      {"subfields past the end of the file",
       [](JamBaseSpec& l, const std::vector<uint32_t>&) { l.messages[1].subfield_len = 5000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JamBaseSpec layout;
    layout.messages = {StoredEcho(), StoredEcho()};
    WriteJamBase(base_, layout);
    std::vector<uint32_t> offsets;
    for (const JamIndexRec& r : Read().index) offsets.push_back(r.hdr_offset);
    c.damage(layout, offsets);
    WriteJamBase(base_, layout);
    const Bytes jhr_before = ReadFileBytes(base_ + ".jhr");
    // The message to mark: the one whose header would be shared or cut.
    const int32_t n = std::string(c.name).find("middle") != std::string::npos ? 1 : 2;
    std::string from;
    {
      JamMessageBase base;
      ASSERT_TRUE(base.Open(base_));
      base.SetPosition(n);
      ASSERT_TRUE(base.OpenMessage()) << std::hex << base.Status;
      from = base.GetFrom();
      base.SetAttribute(AttrCrash, true);
      ASSERT_TRUE(base.WriteMessage());
      EXPECT_GE(base.HeaderPosition(), static_cast<int32_t>(jhr_before.size()));
      // A reply behind it all.
      ASSERT_TRUE(base.StartNewMessage());
      base.SetFrom("Answering Machine");
      base.SetTo(from);
      ASSERT_TRUE(base.WriteMessage());
      base.CloseMessage();
    }
    Bytes want(jhr_before.begin() + 16, jhr_before.end());
    if (n == 2) {
      const size_t at = offsets[1] - 16;
      want[at + 55] |= 0x80;                              // Attribute: DELETED
      for (size_t i = 64; i < 68; ++i) want[at + i] = 0;  // TxtLen 0
    }
    const Bytes jhr_after = ReadFileBytes(base_ + ".jhr");
    ASSERT_GT(jhr_after.size(), jhr_before.size());
    EXPECT_EQ(Bytes(jhr_after.begin() + 16, jhr_after.begin() + jhr_before.size()), want);
    JamMessageBase again;
    ASSERT_TRUE(again.Open(base_));
    again.SetPosition(n);
    ASSERT_TRUE(again.OpenMessage());
    EXPECT_EQ(again.GetFrom(), from);
    EXPECT_TRUE(again.HasAttribute(AttrCrash));
  }
}

TEST_F(JamWriteTest, OffsetsOfTheOpenedFilesDoNotReachCopiesStoredMeanwhile) {
  // Message 2's header and message 3's text lie just past the ends of the
  // files as they are opened, where the copy stored for message 1 lands.
  JamBaseSpec layout;
  layout.messages = {StoredEcho(), StoredEcho(), StoredEcho()};
  WriteJamBase(base_, layout);
  const int64_t jhr = static_cast<int64_t>(ReadFileBytes(base_ + ".jhr").size());
  const int64_t jdt = static_cast<int64_t>(ReadFileBytes(base_ + ".jdt").size());
  layout.messages[1].hdr_offset = jhr;
  layout.messages[2].txt_offset = jdt;
  WriteJamBase(base_, layout);
  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  base.SetPosition(1);
  ASSERT_TRUE(base.OpenMessage());
  base.SetAttribute(AttrCrash, true);
  base.SetSubject("Stored anew");
  ASSERT_TRUE(base.WriteMessage());
  ASSERT_EQ(base.HeaderPosition(), jhr);
  base.SetPosition(2);
  EXPECT_FALSE(base.OpenMessage());
  EXPECT_EQ(base.Status, 0x2007);
  base.SetPosition(3);
  EXPECT_FALSE(base.OpenMessage());
  EXPECT_EQ(base.Status, 0x2008);
  // The stored copy itself reads back.
  base.SetPosition(1);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_TRUE(base.HasAttribute(AttrCrash));
  EXPECT_EQ(base.GetFrom(), "Mary Jones");
}

TEST_F(JamWriteTest, ATextWithNulAndLfBytesSettlesInOneStore) {
  // NUL ends a line and a LF after a CR belongs to the line end; a LF that
  // would start a stored line after a CR is dropped at once rather than
  // one per store.
  JamBaseSpec layout;
  layout.messages = {StoredEcho()};
  layout.messages[0].text = std::string("A\0\nB\r\n\nC\r\n\x01X\r\n", 14);
  WriteJamBase(base_, layout);
  std::vector<std::string> stored;
  for (int pass = 0; pass < 3; ++pass) {
    JamMessageBase base;
    ASSERT_TRUE(base.Open(base_));
    base.SeekFrom(1);
    ASSERT_TRUE(base.OpenMessage());
    base.SetSubject("Pass " + std::to_string(pass));  // stored anew each time
    ASSERT_TRUE(base.WriteMessage());
    base.Close();
    auto msgs = Messages(Read());
    ASSERT_EQ(msgs.size(), 1u);
    stored.push_back(msgs[0].text + "|" + msgs[0].header.All(jam_id::kFtsKludge).at(0));
  }
  EXPECT_EQ(stored[0], "A\rB\rC\r|X");
  EXPECT_EQ(stored[1], stored[0]);
  EXPECT_EQ(stored[2], stored[0]);
}

TEST_F(JamWriteTest, StartedMessagesTakeTheNextPositionEvenAfterOneNeverStored) {
  JamBaseSpec layout;
  layout.messages = {StoredEcho()};
  WriteJamBase(base_, layout);
  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  ASSERT_TRUE(base.StartNewMessage());  // never stored
  EXPECT_EQ(base.CurrentNumber(), 2);
  EXPECT_FALSE(base.MessageExists(2));
  base.CloseMessage();
  ASSERT_TRUE(base.StartNewMessage());
  EXPECT_EQ(base.CurrentNumber(), 2);
  EXPECT_EQ(base.IndexPosition(), 8);
  base.SetTo("Somebody");
  ASSERT_TRUE(base.WriteMessage());
  base.Close();
  auto msgs = Messages(Read());
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].header.message_number, 2u);
}

}  // namespace
}  // namespace tolkar::test
