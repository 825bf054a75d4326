// Loading JAM messages: subfields into fields and control lines, the body,
// the accessors, and damaged headers that must fail or be read only as far
// as the files go.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "jam_fixture.h"
#include "msgbase/jam/jam_message_base.h"
#include "testutil/fault_injection.h"
#include "testutil/jam_reader.h"

namespace tolkar::test {
namespace {

// The rewind makes the result independent of how far an earlier reader got; afterwards the text
// position is at the end.
std::vector<std::string> TextLines(MessageBase& base) {
  std::vector<std::string> lines;
  base.TextSeek(0);
  while (!base.TextEnd()) lines.push_back(base.ReadLine());
  return lines;
}

// Gives the text byte for byte, line ends included, where TextLines hides them; tests that care
// about a CR or LF compare this one.
std::string WholeText(MessageBase& base) {
  std::string s(static_cast<size_t>(base.TextSize()), '\0');
  base.TextSeek(0);
  for (size_t done = 0; done < s.size();) {
    // The count is a uint16_t, so a long text is fetched in pieces: 200000 bytes take three of
    // 60000 and one of 20000. There is no seek between them, as each TextRead goes on where the
    // last one stopped.
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(s.size() - done, 60000));
    base.TextRead(s.data() + done, n);
    done += n;
  }
  return s;
}

// Callers push further subfields behind these two, so in the header the sender and the receiver
// come first unless a test inserts elsewhere.
JamMsgSpec Plain(const std::string& from, const std::string& text = "Hello\r") {
  JamMsgSpec m;
  m.subfields = {{jam_id::kSenderName, from}, {jam_id::kReceiverName, "Robot"}};
  m.text = text;
  return m;
}

class JamReadTest : public JamTest {
 protected:
  // The files have to be written before Open. Tests that need a new base for each case use a
  // TempDir and a JamMessageBase of their own instead of base_ and jam_.
  void OpenBase(const JamBaseSpec& layout) {
    WriteJamBase(base_, layout);
    ASSERT_TRUE(jam_.Open(base_)) << std::hex << jam_.Status;
  }
  // As a member of the derived class it is destroyed before dir_ in JamTest, so the base object
  // does not outlive the directory its files are in.
  JamMessageBase jam_;
};

TEST_F(JamReadTest, SubfieldsBecomeFieldsAndControlLinesInTheirPlaces) {
  JamMsgSpec m;
  m.subfields = {
      {jam_id::kPid, "Writer 2.0"},
      {jam_id::kMsgId, "2:5020/2 0badcafe"},
      {jam_id::kSenderName, "John Smith"},
      {jam_id::kTrace, "2:5020/1 @20051231.235958"},
      {jam_id::kReceiverName, "Robot"},
      {jam_id::kSeenBy2D, "5020/1 2"},
      {jam_id::kSubject, "Question"},
      {jam_id::kOAddress, "2:5020/2.0"},
      {jam_id::kFtsKludge, "TZUTC: 0300"},
      {jam_id::kPath2D, "5020/2 1"},
      {jam_id::kFlags, "DIR"},
      {jam_id::kReplyId, "2:5020/1 12345678"},
      {jam_id::kSeenBy2D, "5020/3"},
      {jam_id::kTrace, "2:5020/3"},
      {jam_id::kTzUtcInfo, "0300"},
  };
  m.text = "First line\rSecond line\r";
  JamBaseSpec layout;
  layout.messages = {m};
  OpenBase(layout);
  // OpenMessage takes no number; it loads the message the position stands on, so a seek has to
  // come first.
  jam_.SeekFrom(1);
  ASSERT_TRUE(jam_.OpenMessage());
  EXPECT_EQ(jam_.GetFrom(), "John Smith");
  EXPECT_EQ(jam_.GetTo(), "Robot");
  EXPECT_EQ(jam_.GetSubject(), "Question");
  EXPECT_EQ(jam_.TextPos(), 0);
  // The lines come in groups rather than in stored order: control lines, body, then Via, SEEN-BY
  // and PATH. Inside a group the stored order holds, so SEEN-BY 5020/1 2 precedes 5020/3 although
  // PATH2D stood between them. TZUTC appears once, at the place of the FTSKLUDGE subfield,
  // although TZUTCINFO carries the same zone. The FLAGS literal is split because a hex escape
  // swallows every hex digit behind it, and F is one.
  const std::vector<std::string> want = {
      "\x01PID: Writer 2.0",
      "\x01MSGID: 2:5020/2 0badcafe",
      "\x01TZUTC: 0300",
      "\x01" "FLAGS: DIR",
      "\x01REPLY: 2:5020/1 12345678",
      "First line",
      "Second line",
      "\x01Via 2:5020/1 @20051231.235958",
      "\x01Via 2:5020/3",
      "SEEN-BY: 5020/1 2",
      "SEEN-BY: 5020/3",
      "\x01PATH: 5020/2 1",
  };
  EXPECT_EQ(TextLines(jam_), want);
  // Every line ends with exactly one CR.
  EXPECT_EQ(WholeText(jam_).find('\n'), std::string::npos);
}

// A subfield's identifier is LoID + 65536 * HiID: with a HiID other than
// 0 it is none of the known ones, whatever its LoID, and is carried over
// byte for byte when the message is stored anew.
TEST_F(JamReadTest, SubfieldsWithAHighIdAreNoneOfTheKnownOnes) {
  // The third value is the HiID. Each data string differs from what the real message should show,
  // so a high subfield taken for a known one would turn up in a field, an address or an extra
  // line.
  const std::vector<SubfieldSpec> high = {
      {jam_id::kOAddress, "9:9/9.9", 1},     {jam_id::kDAddress, "9:9/8.0", 1},
      {jam_id::kSenderName, "Spoof", 1},     {jam_id::kReceiverName, "Robot", 1},
      {jam_id::kMsgId, "9:9/9 11111111", 2}, {jam_id::kReplyId, "9:9/9 22222222", 1},
      {jam_id::kSubject, "Fake subject", 1}, {jam_id::kPid, "Fake 1.0", 0xFFFF},
      {jam_id::kTrace, "9:9/9", 1},          {jam_id::kEnclosedFile, "F.ZIP", 1},
      {jam_id::kFtsKludge, "FAKE: 1", 1},    {jam_id::kSeenBy2D, "9/9", 1},
      {jam_id::kPath2D, "9/9", 1},           {jam_id::kFlags, "DIR", 1},
  };
  JamMsgSpec m;
  m.subfields = {{jam_id::kSenderName, "Ann"},
                 {jam_id::kReceiverName, "All"},
                 {jam_id::kOAddress, "2:5020/2.0"},
                 {jam_id::kMsgId, "2:5020/2 0badcafe"}};
  // The high ones land between the receiver and the real OADDRESS and MSGID, so code that looked
  // at the LoID alone would meet 9:9/9.9 before 2:5020/2.0.
  m.subfields.insert(m.subfields.begin() + 2, high.begin(), high.end());
  m.text = "Body\r";
  // With this attribute a known ENCLOSEDFILE would become the subject; the subject must stay empty
  // because the one here has HiID 1.
  m.attribute = jam_attr::kFileAttach;
  JamBaseSpec layout;
  layout.messages = {m};
  OpenBase(layout);
  jam_.SeekFrom(1);
  ASSERT_TRUE(jam_.OpenMessage());
  EXPECT_EQ(jam_.GetFrom(), "Ann");
  EXPECT_EQ(jam_.GetTo(), "All");
  EXPECT_EQ(jam_.GetSubject(), "");
  FidoAddress orig, dest;
  jam_.GetAddresses(orig, dest);
  EXPECT_EQ(FormatAddress4D(orig), "2:5020/2.0");
  // The only DADDRESS has a high id, so no destination is known; 9:9/8.0 here would mean that it
  // had been used.
  EXPECT_EQ(FormatAddress4D(dest), "0:0/0.0");
  EXPECT_EQ(TextLines(jam_), (std::vector<std::string>{"\x01MSGID: 2:5020/2 0badcafe", "Body"}));
  uint32_t id = 0;
  std::string data;
  // Subfields are counted from 1: Ann is 1, All is 2, so 3 is the first inserted one, whose HiID
  // of 1 adds 65536 to its LoID.
  ASSERT_TRUE(jam_.GetSubfield(3, id, data));
  EXPECT_EQ(id, 65536u + jam_id::kOAddress);
  EXPECT_EQ(data, "9:9/9.9");

  // Stored anew: the built subfields, then every high one as it was read.
  jam_.SetSubject("Stored anew");
  ASSERT_TRUE(jam_.WriteMessage());
  // The product lets go of the base before the tests' own reader opens the files.
  jam_.Close();
  auto msgs = Messages(Read());
  ASSERT_EQ(msgs.size(), 1u);
  const std::vector<JamSubfieldRec>& subs = msgs[0].header.subfields;
  // Guards the subtraction below, which is unsigned: with fewer subfields than high ones, first
  // would wrap to a huge index.
  ASSERT_GE(subs.size(), high.size());
  // The 14 high subfields must be the tail of the stored header in their old order, and everything
  // before first must have been built with HiID 0.
  const size_t first = subs.size() - high.size();
  for (size_t i = 0; i < high.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(subs[first + i].lo_id, high[i].lo);
    EXPECT_EQ(subs[first + i].hi_id, high[i].hi);
    EXPECT_EQ(subs[first + i].data, high[i].data);
  }
  for (size_t i = 0; i < first; ++i) EXPECT_EQ(subs[i].hi_id, 0) << i;
  EXPECT_EQ(msgs[0].header.Find(jam_id::kReceiverName)->data, "All");
  EXPECT_EQ(msgs[0].text, "Body\r");
}

TEST_F(JamReadTest, EnclosedFileIsTheSubjectOnlyWithItsAttribute) {
  struct Case {
    uint16_t id;
    uint32_t attribute;
    const char* subject;
  };
  // Each identifier answers only to its own attribute: in the last row a file request name meets
  // the file attach bit, and the plain subject stays.
  const Case cases[] = {
      {jam_id::kEnclosedFile, jam_attr::kFileAttach, "FILE.ZIP"},
      {jam_id::kEnclosedFile, 0, "Files for you"},
      {jam_id::kEnclosedFreq, jam_attr::kFileRequest, "FILE.ZIP"},
      {jam_id::kEnclosedFreq, jam_attr::kFileAttach, "Files for you"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.attribute);
    TempDir dir;
    JamMsgSpec m = Plain("Ann");
    m.subfields.push_back({jam_id::kSubject, "Files for you"});
    // The enclosed name stands behind SUBJECT in the header, so where it counts it must win over a
    // subject that comes first.
    m.subfields.push_back({c.id, "FILE.ZIP"});
    m.attribute = c.attribute;
    JamBaseSpec layout;
    layout.messages = {m};
    WriteJamBase(dir.Sub("a"), layout);
    JamMessageBase base;
    ASSERT_TRUE(base.Open(dir.Sub("a")));
    base.SeekFrom(1);
    ASSERT_TRUE(base.OpenMessage());
    EXPECT_EQ(base.GetSubject(), c.subject);
  }
}

TEST_F(JamReadTest, LongSubfieldsAreCutTo255) {
  JamMsgSpec m = Plain("Ann");
  m.subfields.push_back({jam_id::kSubject, std::string(300, 's')});
  m.subfields.push_back({jam_id::kMsgId, std::string(300, 'm')});
  JamBaseSpec layout;
  layout.messages = {m};
  OpenBase(layout);
  jam_.SeekFrom(1);
  ASSERT_TRUE(jam_.OpenMessage());
  EXPECT_EQ(jam_.GetSubject(), std::string(255, 's'));
  const std::vector<std::string> lines = TextLines(jam_);
  ASSERT_EQ(lines.size(), 2u);
  // The limit of 255 covers the whole control line: the 0x01 byte, MSGID, the colon and the space
  // take 8, which leaves 247 of the 300 data bytes. The subject has no prefix and keeps 255.
  EXPECT_EQ(lines[0], "\x01MSGID: " + std::string(247, 'm'));
  EXPECT_EQ(lines[1], "Hello");
}

TEST_F(JamReadTest, DamagedOffsetsFailWithTheirStatusAndTheRunGoesOn) {
  struct Case {
    const char* what;
    // The fields are 64 bits wide so that -1 can mean "leave it as laid out" and still differ from
    // 0xFFFFFFFF, which is a value to be stored. An offset of -2 is a placeholder that is worked
    // out below.
    int64_t hdr_offset;
    int64_t txt_offset;
    int64_t txt_len;
    int32_t status;
  };
  // The header of the damaged message 1 stands at 1024; the .JDT file holds
  // 13 bytes.
  const Case cases[] = {
      {"deleted entry", 0xFFFFFFFF, -1, -1, 0x2007},
      {"header offset negative", 0x80000000, -1, -1, 0x2007},
      {"header inside the base header", 1000, -1, -1, 0x2007},
      {"header offset past the end", 100000, -1, -1, 0x2007},
      {"header cut by the end of the file", -2, -1, -1, 0x2007},
      {"text offset past the end", -1, 0x2008, -1, 0x2008},
      {"text offset negative", -1, 0xFFFFFFF0, -1, 0x2008},
      // The text must end inside the file too.
      {"text length past the end", -1, -1, 14, 0x2008},
      {"text length huge", -1, -1, 0x7FFFFFFF, 0x2008},
      {"text length negative", -1, -1, 0xFFFFFFFF, 0x2008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    JamBaseSpec layout;
    layout.messages = {Plain("Damaged", "Hello\r"), Plain("Fine", "Second\r")};
    layout.messages[0].txt_offset = c.txt_offset;
    layout.messages[0].txt_len = c.txt_len;
    layout.messages[0].hdr_offset = c.hdr_offset;
    // The length of the .JHR file is known only after a first writing, so this case writes the
    // base twice. A fixed JAM message header takes 76 bytes, and only 40 are left behind this
    // offset.
    if (c.hdr_offset == -2) {
      // Points 40 bytes before the end of the .JHR file.
      WriteJamBase(dir.Sub("a"), layout);
      const size_t jhr = ReadFileBytes(dir.Sub("a.jhr")).size();
      layout.messages[0].hdr_offset = static_cast<int64_t>(jhr - 40);
    }
    WriteJamBase(dir.Sub("a"), layout);
    JamMessageBase base;
    ASSERT_TRUE(base.Open(dir.Sub("a")));
    // Set directly: the walk would pass over a deleted entry.
    base.SetPosition(1);
    EXPECT_FALSE(base.OpenMessage());
    EXPECT_EQ(base.Status, c.status);
    EXPECT_EQ(base.GetText(), nullptr);
    // The failed opening has not moved the position, so the step leads from 1 to 2, whose header
    // and text are intact.
    base.SeekNext();
    ASSERT_EQ(base.CurrentNumber(), 2);
    ASSERT_TRUE(base.OpenMessage());
    EXPECT_EQ(base.GetFrom(), "Fine");
    EXPECT_EQ(TextLines(base), (std::vector<std::string>{"Second"}));
  }
}

TEST_F(JamReadTest, SubfieldLengthsPastTheFilesAreReadOnlyAsFarAsTheFilesGo) {
  struct Case {
    const char* what;
    int64_t txt_len;
    int64_t subfield_len;
    bool huge_datlen;
    std::vector<std::string> lines;
    const char* from;
  };
  // The text is 22 bytes, 6 for the first line with its CR and 16 for the tail. A TxtLen of 5
  // stops before that CR, so the tail must not show although the file holds it. A SubfieldLen that
  // is too large still yields the sender found within the file, while a negative one yields no
  // subfield at all and an empty sender.
  const Case cases[] = {
      {"TxtLen to the end", 22, -1, false, {"Hello", "Tail of the file"}, "Ann"},
      {"SubfieldLen past the end", 5, 0x7FFFFFFF, false, {"Hello"}, "Ann"},
      {"SubfieldLen negative", 5, 0x80000000, false, {"Hello"}, ""},
      {"DatLen past the end", 5, -1, true, {"Hello"}, "Ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    JamMsgSpec m = Plain("Ann", "Hello\rTail of the file");
    m.txt_len = c.txt_len;
    m.subfield_len = c.subfield_len;
    JamBaseSpec layout;
    layout.messages = {m};
    WriteJamBase(dir.Sub("a"), layout);
    if (c.huge_datlen) {
      // The last subfield claims far more data than the file holds: a
      // SUBJECT of 0x10000000 bytes with 3 bytes behind it.
      Bytes jhr = ReadFileBytes(dir.Sub("a.jhr"));
      ByteWriter tail;
      tail.U16(jam_id::kSubject).U16(0).U32(0x10000000).Raw("abc");
      // The only message's header is the last thing in the .JHR file, so bytes appended to the
      // file directly follow its subfields.
      jhr.insert(jhr.end(), tail.bytes().begin(), tail.bytes().end());
      // SubfieldLen covers the claimed length.
      const size_t at = 1024 + 8;
      // The 8 is the new subfield's own head: two bytes each for LoID and HiID, four for DatLen.
      // Without the larger SubfieldLen the appended subfield would lie outside the header.
      const uint32_t claimed = GetU32(jhr, at) + 8 + 0x10000000;
      // SubfieldLen is stored low byte first, at bytes 8 to 11 of the message header.
      for (int i = 0; i < 4; ++i) jhr[at + i] = static_cast<uint8_t>(claimed >> (8 * i));
      WriteFileBytes(dir.Sub("a.jhr"), jhr);
    }
    JamMessageBase base;
    ASSERT_TRUE(base.Open(dir.Sub("a")));
    base.SeekFrom(1);
    ASSERT_TRUE(base.OpenMessage()) << std::hex << base.Status;
    EXPECT_EQ(TextLines(base), c.lines);
    EXPECT_EQ(base.GetFrom(), c.from);
    if (c.huge_datlen) {
      EXPECT_EQ(base.GetSubject(), "abc");
    }
  }
}

TEST_F(JamReadTest, LoadingNeitherInventsNorReaddressesAMsgid) {
  JamMsgSpec without = Plain("No Id");
  without.subfields.push_back({jam_id::kOAddress, "2:5020/2.0"});
  JamMsgSpec with = Plain("With Id");
  with.subfields.push_back({jam_id::kOAddress, "2:5020/9.0"});
  with.subfields.push_back({jam_id::kMsgId, "2:5020/2 0badcafe"});
  JamBaseSpec layout;
  layout.messages = {without, with};
  OpenBase(layout);
  jam_.SeekFrom(1);
  ASSERT_TRUE(jam_.OpenMessage());
  std::string line;
  // An OADDRESS alone is no reason to make up a MSGID line for a message that was stored without
  // one.
  EXPECT_FALSE(jam_.FindLine("\x01MSGID:", line));
  EXPECT_EQ(TextLines(jam_), (std::vector<std::string>{"Hello"}));
  jam_.SeekNext();
  ASSERT_TRUE(jam_.OpenMessage());
  EXPECT_TRUE(jam_.FindLine("\x01MSGID:", line));
  EXPECT_EQ(line, "\x01MSGID: 2:5020/2 0badcafe");
  FidoAddress orig;
  jam_.GetOrigAddress(orig);
  // The origin is node 2 from the MSGID, not node 9 from OADDRESS: the line overrides the subfield
  // and is itself left as it was stored.
  EXPECT_EQ(orig, (FidoAddress{2, 5020, 2, 0}));
}

// The addresses of a loaded message: its OADDRESS and DADDRESS subfields,
// then the control lines that override them (a netmail stored without an
// INTL line still names its destination).
TEST_F(JamReadTest, AddressesComeFromTheSubfieldsThenTheControlLines) {
  JamMsgSpec net = Plain("Netmail");
  net.subfields.push_back({jam_id::kOAddress, "2:5020/2.7"});
  net.subfields.push_back({jam_id::kDAddress, "2:5020/1.0"});
  JamMsgSpec kludged = Plain("Kludged");
  kludged.subfields.push_back({jam_id::kOAddress, "2:5020/2.0"});
  kludged.subfields.push_back({jam_id::kDAddress, "2:5020/1.0"});
  kludged.subfields.push_back({jam_id::kFtsKludge, "TOPT 3"});
  JamBaseSpec layout;
  layout.messages = {net, kludged};
  OpenBase(layout);
  struct Want {
    FidoAddress orig, dest;
  } want[] = {{{2, 5020, 2, 7}, {2, 5020, 1, 0}}, {{2, 5020, 2, 0}, {2, 5020, 1, 3}}};
  jam_.SeekFrom(1);
  for (const Want& w : want) {
    ASSERT_TRUE(jam_.OpenMessage());
    FidoAddress orig, dest;
    // The single getters and the combined call have to agree on both addresses.
    jam_.GetOrigAddress(orig);
    jam_.GetDestAddress(dest);
    EXPECT_EQ(orig, w.orig);
    EXPECT_EQ(dest, w.dest);
    jam_.GetAddresses(orig, dest);
    EXPECT_EQ(orig, w.orig);
    EXPECT_EQ(dest, w.dest);
    jam_.CloseMessage();
    jam_.SeekNext();
  }
}

TEST_F(JamReadTest, MessagesReadInAnyOrderAreWhatTheFilesHold) {
  // More index entries than one block of the index holds, texts around the
  // size of a read window and far beyond it, one of them followed by a
  // trailing line; every message is told apart by its subject and text.
  constexpr uint32_t kCount = 9000;
  const std::vector<std::pair<uint32_t, std::size_t>> big = {
      {10, 65535}, {11, 65536}, {12, 65537}, {4000, 200000}, {8192, 131072}, {8193, 70000}};
  JamBaseSpec layout;
  // Indexed by message number, so element 0 stays unused.
  std::vector<std::string> expected(kCount + 1);
  for (uint32_t n = 1; n <= kCount; ++n) {
    // The filler grows from 0 to 96 letters and starts over, so neighbouring texts differ in
    // length and a wrong offset or length shows in the comparison.
    std::string text = "Message " + std::to_string(n) + "\r" + std::string(n % 97, 'a' + n % 26);
    for (const auto& [at, size] : big) {
      // The text keeps its first line and is filled up with a capital letter, while the ordinary
      // filler is in small ones.
      if (at == n) text.resize(size, static_cast<char>('A' + n % 26));
    }
    JamMsgSpec m = Plain("Sender " + std::to_string(n), text);
    m.subfields.push_back({jam_id::kSubject, "Subject " + std::to_string(n)});
    // Without a trailing line the body is expected exactly as stored: no CR is added to one that
    // lacks it.
    expected[n] = text;
    // No multiple of 1000 up to 9000 is also a multiple of 97, so each of these bodies ends in
    // filler and needs the added CR.
    if (n % 1000 == 0) {
      m.subfields.push_back({jam_id::kSeenBy2D, "5020/" + std::to_string(n)});
      // A body without a line end gets one before the trailing line.
      expected[n] = text + "\r" + "SEEN-BY: 5020/" + std::to_string(n) + "\r";
    }
    layout.messages.push_back(m);
  }
  OpenBase(layout);

  // The fields must be right whether or not the text is loaded. The message is closed at the end,
  // so the next opening starts with none loaded.
  auto check = [&](int32_t n, bool header_only) {
    SCOPED_TRACE("message " + std::to_string(n));
    ASSERT_TRUE(jam_.MessageExists(n));
    if (header_only) {
      ASSERT_TRUE(jam_.OpenMessageHeader());
    } else {
      ASSERT_TRUE(jam_.OpenMessage());
      EXPECT_EQ(WholeText(jam_), expected[n]);
    }
    EXPECT_EQ(jam_.GetSubject(), "Subject " + std::to_string(n));
    EXPECT_EQ(jam_.GetFrom(), "Sender " + std::to_string(n));
    jam_.CloseMessage();
  };

  int32_t seen = 0;
  for (jam_.SeekFrom(1); jam_.SeekFound(); jam_.SeekNext()) {
    // Going up, the messages with n % 3 == 2 are opened by header only; going down, those with n %
    // 3 == 1. Message 2 is the second one up, header only, but has seen = 8998 on the way down and
    // is read whole, so every text is compared in at least one walk.
    check(jam_.Current, seen % 3 == 1);
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<int32_t>(kCount));
  seen = 0;
  for (jam_.SeekFrom(kCount); jam_.SeekFound(); jam_.SeekPrior()) {
    check(jam_.Current, seen % 3 == 2);
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<int32_t>(kCount));
  // Jumps back and forth, and the big ones again after the others.
  std::mt19937 random(11);
  // The fixed seed repeats the same jumps on each run with one standard library. How the
  // distribution maps the random values is up to the library, but the checks hold for whatever
  // number comes out.
  std::uniform_int_distribution<int32_t> number(1, kCount);
  for (int i = 0; i < 3000; ++i) {
    jam_.SeekFrom(number(random));
    check(jam_.Current, i % 4 == 0);
  }
  for (const auto& entry : big) {
    jam_.SeekFrom(static_cast<int32_t>(entry.first));
    check(jam_.Current, false);
  }
}

TEST_F(JamReadTest, TrailingLinesStartOnALineOfTheirOwn) {
  JamMsgSpec m = Plain("Ann", "Last line without an end");
  m.subfields.push_back({jam_id::kSeenBy2D, "5020/1"});
  JamMsgSpec ended = Plain("Bob", "Ended\r\n");
  ended.subfields.push_back({jam_id::kPath2D, "5020/1"});
  JamBaseSpec layout;
  layout.messages = {m, ended};
  OpenBase(layout);
  jam_.SeekFrom(1);
  ASSERT_TRUE(jam_.OpenMessage());
  // Without a CR put in between, the SEEN-BY would be glued to the end of the body's last line.
  EXPECT_EQ(TextLines(jam_), (std::vector<std::string>{"Last line without an end", "SEEN-BY: 5020/1"}));
  jam_.SeekNext();
  ASSERT_TRUE(jam_.OpenMessage());
  // A CR LF is a line end already: nothing is added.
  EXPECT_EQ(WholeText(jam_), "Ended\r\n\x01PATH: 5020/1\r");
}

TEST_F(JamReadTest, AttributesAndDates) {
  JamMsgSpec m = Plain("Ann");
  // The last bit is one that none of the calls below touches; it has to survive the changes to the
  // others.
  m.attribute = jam_attr::kCrash | jam_attr::kLocal | 0x01000000;
  // Zero is a date like any other here: it reads as midnight on 1 January 1970, not as a missing
  // date. The arrival date is taken from date_processed.
  m.date_written = 0;
  m.date_processed = 951825600;  // 29 Feb 2000 12:00:00
  JamBaseSpec layout;
  layout.messages = {m};
  OpenBase(layout);
  const Bytes jhr_before = ReadFileBytes(base_ + ".jhr");
  jam_.SeekFrom(1);
  ASSERT_TRUE(jam_.OpenMessage());
  EXPECT_TRUE(jam_.HasAttribute(AttrCrash));
  EXPECT_TRUE(jam_.HasAttribute(AttrLocal));
  EXPECT_FALSE(jam_.HasAttribute(AttrPrivate));
  EXPECT_FALSE(jam_.HasAttribute(AttrIsReturnReceipt));
  jam_.SetAttribute(AttrCrash, false);
  jam_.SetAttribute(AttrPrivate, true);
  // This one leaves no trace in the header's Attribute word: the value expected below differs from
  // the stored one only by Crash removed and Private added.
  jam_.SetAttribute(AttrIsReturnReceipt, true);
  EXPECT_FALSE(jam_.HasAttribute(AttrCrash));
  EXPECT_TRUE(jam_.HasAttribute(AttrPrivate));
  EXPECT_EQ(jam_.MessageHeader().Attribute, jam_attr::kPrivate | jam_attr::kLocal | 0x01000000);
  // Only the object changed.
  EXPECT_EQ(ReadFileBytes(base_ + ".jhr"), jhr_before);

  MsgDateTime w, a;
  jam_.GetDateWritten(w);
  jam_.GetDateArrived(a);
  EXPECT_EQ(w.Year, 1970);
  EXPECT_EQ(w.Month, 1);
  EXPECT_EQ(w.Day, 1);
  EXPECT_EQ(w.Hour + w.Minute + w.Second, 0);
  EXPECT_EQ(a.Year, 2000);
  EXPECT_EQ(a.Month, 2);
  EXPECT_EQ(a.Day, 29);
  EXPECT_EQ(a.Hour, 12);
}

TEST_F(JamReadTest, HeaderOnlyAndClosing) {
  JamMsgSpec m = Plain("Ann", "Body\r");
  m.subfields.push_back({jam_id::kMsgId, "2:5020/2 0badcafe"});
  m.subfields.push_back({jam_id::kSeenBy2D, "5020/1"});
  JamBaseSpec layout;
  layout.messages = {m};
  OpenBase(layout);
  // Cleared first so that the check after the call shows that closing with no message open returns
  // false without raising an error status.
  jam_.Status = 0;
  EXPECT_FALSE(jam_.CloseMessage());
  EXPECT_EQ(jam_.Status, 0);
  jam_.SeekFrom(1);
  ASSERT_TRUE(jam_.OpenMessageHeader());
  EXPECT_EQ(jam_.GetFrom(), "Ann");
  // Opening the header alone still builds the control lines in front of the body, but neither the
  // body nor the SEEN-BY line behind it is there.
  EXPECT_EQ(TextLines(jam_), (std::vector<std::string>{"\x01MSGID: 2:5020/2 0badcafe"}));
  EXPECT_TRUE(jam_.CloseMessage());
  EXPECT_EQ(jam_.GetText(), nullptr);
  // The first close dropped the message, so a second one again finds nothing to close.
  EXPECT_FALSE(jam_.CloseMessage());
}

TEST_F(JamReadTest, AFailedReadLeavesNoMessageRatherThanAWrongOne) {
  // A body of more than one piece of the copy, so that a read in its
  // middle can fail too.
  std::string body;
  for (int i = 0; body.size() < 3000; ++i) body += "Line " + std::to_string(i) + "\r";
  JamBaseSpec layout;
  layout.messages = {Plain("Ann", body)};
  WriteJamBase(base_, layout);

  // A run without faults counts the reads of one OpenMessage; the loop below then fails each of
  // them in turn. The inner block ends that injector before the next is made.
  uint64_t reads = 0;
  {
    FaultInjector inj(kOpRead);
    JamMessageBase base;
    ASSERT_TRUE(base.Open(base_));
    base.SetPosition(1);  // nothing read yet of the message
    // Opening the base reads too, so the count restarts here and covers OpenMessage alone. The
    // loop takes the same steps in the same order, otherwise read k would not be the same read.
    inj.ResetCount();
    ASSERT_TRUE(base.OpenMessage());
    reads = inj.Count();
  }
  ASSERT_GE(reads, 2u);  // header, body (the index was read whole on opening)
  for (uint64_t k = 1; k <= reads; ++k) {
    SCOPED_TRACE(testing::Message() << "read " << k);
    FaultInjector inj(kOpRead);
    JamMessageBase base;
    ASSERT_TRUE(base.Open(base_));
    base.SetPosition(1);  // nothing read yet of the message
    inj.ResetCount();
    inj.FailAt(k, Fault::kIoError);
    // The result is kept and judged only after Fired has shown that the fault was really hit; a
    // fault that did not occur would prove nothing.
    const bool opened = base.OpenMessage();
    ASSERT_TRUE(inj.Fired());
    EXPECT_FALSE(opened);
    EXPECT_EQ(base.Status, JamErrRead);
    EXPECT_EQ(base.GetText(), nullptr);
    // Nothing is stored in place of the message it did not load.
    EXPECT_FALSE(base.WriteMessage());
    EXPECT_FALSE(base.WriteHeader());
    // The next attempt, with the disk working again, loads it whole.
    inj.CountOnly();
    ASSERT_TRUE(base.OpenMessage());
    EXPECT_EQ(WholeText(base), body);
  }
}

}  // namespace
}  // namespace tolkar::test
