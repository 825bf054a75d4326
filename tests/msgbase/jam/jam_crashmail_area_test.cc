// A JAM echo area written by Debian's crashmail tosser (tests/data/jam/
// crashmail; its README tells how it was made): read back as the tosser
// stored it, then marked as the selection pass marks messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jam_fixture.h"
#include "msgbase/jam/jam_message_base.h"
#include "testutil/jam_reader.h"
#include "testutil/run_program.h"

namespace tolkar::test {
namespace {

struct Tossed {
  int32_t number;
  const char* from;
  const char* to;
  const char* subject;
  FidoAddress orig;  // from the control lines
  std::vector<std::string> lines;
};

const Tossed kTossed[] = {
    {1,
     "John Smith",
     "Robot",
     "Question for the robot",
     {2, 5020, 2, 0},
     {"\x01MSGID: 2:5020/2.0 2a95b200", "\x01TZUTC: 0300", "Hello robot,", "are you there?",
      "--- CrashWrite II/Linux 1.7", " * Origin: John's point (2:5020/2.0)", "SEEN-BY: 5020/1 2",
      "\x01PATH: 5020/1"}},
    {2,
     "Mary Jones",
     "All",
     "Chatter",
     {2, 5020, 2, 7},
     {"\x01MSGID: 2:5020/2.7 2a95b200", "Just chatting.", "--- CrashWrite II/Linux 1.7",
      " * Origin: Mary's point (2:5020/2.7)", "SEEN-BY: 5020/1 2", "\x01PATH: 5020/1"}},
    {3,
     "Peter Pan",
     "Robot",
     "No id",
     // No MSGID: the origin is the OADDRESS subfield the tosser stored.
     {2, 5020, 2, 0},
     {"I have no MSGID.", "--- CrashWrite II/Linux 1.7", " * Origin: Neverland (2:5020/2.0)",
      "SEEN-BY: 5020/1 2", "\x01PATH: 5020/1"}},
};

class JamCrashmailArea : public JamTest {
 protected:
  void SetUp() override {
    JamTest::SetUp();
    CopyTree(TestDataDir() + "/jam/crashmail", dir_.Sub("area"));
    base_ = dir_.Sub("area/robot");
  }
};

std::vector<std::string> TextLines(MessageBase& base) {
  std::vector<std::string> lines;
  base.TextSeek(0);
  while (!base.TextEnd()) lines.push_back(base.ReadLine());
  return lines;
}

TEST_F(JamCrashmailArea, MessagesReadAsTheTosserStoredThem) {
  JamMessageBase base;
  // The files are lower case; the base is named as the configuration would.
  ASSERT_TRUE(base.Open(dir_.Sub("area/ROBOT"))) << std::hex << base.Status;
  EXPECT_EQ(base.MessageCount(), 3);
  base.SeekFrom(1);
  for (const Tossed& m : kTossed) {
    SCOPED_TRACE(m.from);
    ASSERT_EQ(base.CurrentNumber(), m.number);
    ASSERT_TRUE(base.OpenMessage()) << std::hex << base.Status;
    EXPECT_EQ(base.GetFrom(), m.from);
    EXPECT_EQ(base.GetTo(), m.to);
    EXPECT_EQ(base.GetSubject(), m.subject);
    EXPECT_EQ(TextLines(base), m.lines);
    FidoAddress orig;
    base.GetOrigAddress(orig);
    EXPECT_EQ(orig, m.orig);
    // The tosser marks what it stored as sent, and never as crash.
    EXPECT_TRUE(base.HasAttribute(AttrSent));
    EXPECT_FALSE(base.HasAttribute(AttrCrash));
    MsgDateTime w;
    base.GetDateWritten(w);
    EXPECT_EQ((std::vector<int>{w.Year, w.Month, w.Day, w.Hour, w.Minute, w.Second}),
              (std::vector<int>{2026, 12, 22, 15, 22, 26}));
    base.CloseMessage();
    base.SeekNext();
  }
  EXPECT_FALSE(base.SeekFound());
}

TEST_F(JamCrashmailArea, MarkingChangesOnlyTheAttributeOfWhatTheTosserStored) {
  JamArea before = Read();
  auto old_msgs = Messages(before);
  ASSERT_EQ(old_msgs.size(), 3u);
  {
    JamMessageBase base;
    ASSERT_TRUE(base.Open(base_));
    for (int32_t n : {1, 3}) {
      base.SetPosition(n);
      ASSERT_TRUE(base.OpenMessage());
      base.SetAttribute(AttrCrash, true);
      ASSERT_TRUE(base.WriteMessage());
      base.CloseMessage();
    }
  }
  JamArea after = Read();
  // The index and the texts are untouched.
  EXPECT_EQ(after.jdx, before.jdx);
  EXPECT_EQ(after.jdt, before.jdt);
  // The base header is written back as it was read, the counter raised by
  // one per mark; of the message headers only the two Attribute fields
  // changed (the crash bit 0x100 is bit 0 of their second byte). The
  // tosser's checksums, subfields and their order stay as they were.
  std::vector<uint8_t> want = before.jhr;
  want[8] = static_cast<uint8_t>(want[8] + 2);
  want[old_msgs[0].header.offset + 53] |= 0x01;
  want[old_msgs[2].header.offset + 53] |= 0x01;
  EXPECT_EQ(after.jhr, want);
  EXPECT_EQ(after.base.active_msgs, 3u);
  auto msgs = Messages(after);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].header.attribute, old_msgs[0].header.attribute | jam_attr::kCrash);
  EXPECT_EQ(msgs[1].header.attribute, old_msgs[1].header.attribute);
  EXPECT_EQ(msgs[2].header.attribute, old_msgs[2].header.attribute | jam_attr::kCrash);
}

}  // namespace
}  // namespace tolkar::test
