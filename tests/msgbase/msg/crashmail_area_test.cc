// An echo area of *.msg files written by Debian's crashmail tosser. The
// files under tests/data/msg/crashmail were made once with crashwrite and
// "crashmail SETTINGS crashmail.prefs TOSSDIR toss NOSECURITY"; the README
// there gives the configuration and the exact commands.

#include <gtest/gtest.h>

#include "msgbase/msg/fido_message_base.h"
#include "msgbase/msg/msg_fixture.h"
#include "testutil/run_program.h"

namespace tolkar::test {
namespace {

struct Stored {
  int32_t number;
  const char* file;
  const char* from;
  const char* to;
  const char* subject;
  const char* msgid;  // the whole line, empty when there is none
  FidoAddress orig;
  // Where a control line added to the text goes: after the MSGID line, or
  // at the end of the text (the only control line is the PATH line at the
  // end).
  bool flags_at_end;
};

const Stored kStored[] = {
    {2, "2.msg", "John Smith", "Robot", "Question for the robot",
     "\x01MSGID: 2:5020/2.0 2a92bd00", {2, 5020, 2, 0}, false},
    {3, "3.msg", "Mary Jones", "All", "Chatter", "\x01MSGID: 2:5020/2.7 2a92be00", {2, 5020, 2, 7}, false},
    {4, "4.msg", "Peter Pan", "Robot", "No id", "", {2, 0, 0, 0}, true},
};

class CrashmailArea : public MsgBaseTest {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    CopyTree(TestDataDir() + "/msg/crashmail", Path("area"));
    area_ = Path("area");
  }
  std::string area_;
};

TEST_F(CrashmailArea, MessagesReadAsTheTosserStoredThem) {
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(area_));
  EXPECT_EQ(base.MessageCount(), 3);
  EXPECT_EQ(base.HighestNumber(), 4);
  base.SeekFrom(1);
  for (const Stored& m : kStored) {
    SCOPED_TRACE(m.file);
    ASSERT_EQ(base.CurrentNumber(), m.number);
    ASSERT_TRUE(base.OpenMessage());
    EXPECT_EQ(base.GetFrom(), m.from);
    EXPECT_EQ(base.GetTo(), m.to);
    EXPECT_EQ(base.GetSubject(), m.subject);
    std::string line;
    EXPECT_EQ(base.FindLine("\x01MSGID:", line), *m.msgid != '\0');
    if (*m.msgid != '\0') {
      EXPECT_EQ(line, m.msgid);
    }
    // The tosser marks what it tossed as sent.
    EXPECT_TRUE(base.HasAttribute(AttrSent));
    EXPECT_FALSE(base.HasAttribute(AttrCrash));
    FidoAddress orig;
    base.GetOrigAddress(orig);
    EXPECT_EQ(orig, m.orig);
    MsgDateTime w;
    base.GetDateWritten(w);
    EXPECT_EQ(w.Year, 2026);
    EXPECT_EQ(w.Month, 12);
    EXPECT_EQ(w.Day, 22);
    EXPECT_EQ(w.Hour, 15);
    // The body as the tosser stored it, the PATH line last.
    base.TextSeek(0);
    std::string last;
    while (!base.TextEnd()) last = base.ReadLine();
    EXPECT_EQ(last, "\x01PATH: 5020/1");
    ASSERT_TRUE(base.CloseMessage());
    base.SeekNext();
  }
  EXPECT_FALSE(base.SeekFound());
}

TEST_F(CrashmailArea, MarkingChangesOnlyTheCrashBitAndTheFlagsLine) {
  for (const Stored& m : kStored) {
    SCOPED_TRACE(m.file);
    const Bytes before = ReadFileBytes(area_ + "/" + m.file);
    ASSERT_GT(before.size(), kHeader + 1);
    ASSERT_EQ(before.back(), 0);

    FidoMessageBase base;
    ASSERT_TRUE(base.Open(area_));
    base.Current = m.number;
    ASSERT_TRUE(base.OpenMessage());
    base.SetAttribute(AttrCrash, true);
    ASSERT_TRUE(base.WriteMessage());
    ASSERT_TRUE(base.CloseMessage());
    const Bytes after = ReadFileBytes(area_ + "/" + m.file);

    // The header: every byte as it was (the tosser's leftovers behind the
    // NULs included) but the crash bit of the attribute word.
    Bytes expected_header(before.begin(), before.begin() + kHeader);
    expected_header[kAttr] |= 0x02;
    EXPECT_EQ(Bytes(after.begin(), after.begin() + kHeader), expected_header);

    // The text: every byte as it was, plus the FLAGS line.
    std::string text(before.begin() + kHeader, before.end() - 1);
    size_t at = m.flags_at_end ? text.size() : text.find('\r') + 1;
    text.insert(at, "\x01" "FLAGS CRA\r");
    EXPECT_EQ(TextAfterHeader(after), text + std::string(1, '\0'));

    // Marked once more, nothing changes. (The first base holds the
    // directory's lock until it is closed.)
    base.Close();
    FidoMessageBase again;
    ASSERT_TRUE(again.Open(area_));
    again.Current = m.number;
    ASSERT_TRUE(again.OpenMessage());
    EXPECT_TRUE(again.HasAttribute(AttrCrash));
    again.SetAttribute(AttrCrash, true);
    ASSERT_TRUE(again.WriteMessage());
    ASSERT_TRUE(again.CloseMessage());
    EXPECT_EQ(ReadFileBytes(area_ + "/" + m.file), after);
  }
  EXPECT_EQ(ListDir(area_), (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "README"}));
}

TEST_F(CrashmailArea, NewMessageTakesTheLowerCaseOfTheArea) {
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(area_));
  ASSERT_TRUE(base.StartNewMessage());
  EXPECT_EQ(base.CurrentNumber(), 5);
  base.WriteLine("Reply");
  ASSERT_TRUE(base.WriteMessage());
  ASSERT_TRUE(base.CloseMessage());
  EXPECT_TRUE(FileExists(area_ + "/5.msg"));
  EXPECT_FALSE(FileExists(area_ + "/5.MSG"));
}

}  // namespace
}  // namespace tolkar::test
