// Opening, creating and closing JAM bases; numbering by index position; the
// index rebuild; lastread records.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "jam_fixture.h"
#include "msgbase/jam/jam_message_base.h"
#include "testutil/byte_writer.h"
#include "testutil/fault_injection.h"
#include "testutil/jam_reader.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

JamMsgSpec Named(const std::string& from) {
  JamMsgSpec m;
  m.subfields = {{jam_id::kSenderName, from}, {jam_id::kReceiverName, "All"}};
  m.text = "Body of " + from + "\r";
  return m;
}

JamBaseSpec ThreeMessages() {
  JamBaseSpec layout;
  layout.messages = {Named("Ann"), Named("Bob"), Named("Cat")};
  return layout;
}

std::vector<std::string> Senders(JamMessageBase& base, std::vector<int32_t>* numbers = nullptr) {
  std::vector<std::string> from;
  base.SeekFrom(1);
  while (base.SeekFound()) {
    EXPECT_TRUE(base.OpenMessage()) << base.CurrentNumber();
    from.push_back(base.GetFrom());
    if (numbers != nullptr) numbers->push_back(base.CurrentNumber());
    base.CloseMessage();
    base.SeekNext();
  }
  return from;
}

TEST_F(JamTest, MissingFilesFailInOrder) {
  struct Case {
    const char* removed;
    int32_t status;
  };
  const Case cases[] = {{".jhr", 0x2000}, {".jdt", 0x2002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    WriteJamBase(base_, ThreeMessages());
    std::filesystem::remove(base_ + c.removed);
    JamMessageBase base;
    EXPECT_FALSE(base.Open(base_));
    EXPECT_EQ(base.Status, c.status);
    EXPECT_FALSE(base.Opened);
    EXPECT_FALSE(base.Exists(base_));
  }
}

TEST_F(JamTest, MissingLastReadFileIsCreatedInTheCaseOfItsSiblings) {
  struct Case {
    const char* ext_case;
    const char* open_as;  // the path given to Open, in another case
    const char* created;
  };
  const Case cases[] = {{"lower", "AREA", "area.jlr"}, {"upper", "area", "area.JLR"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext_case);
    TempDir dir;
    JamBaseSpec layout = ThreeMessages();
    layout.ext_case = c.ext_case;
    layout.with_jlr = false;
    WriteJamBase(dir.Sub("area"), layout);
    JamMessageBase base;
    EXPECT_TRUE(base.Exists(dir.Sub(c.open_as)));
    ASSERT_TRUE(base.Open(dir.Sub(c.open_as))) << std::hex << base.Status;
    EXPECT_EQ(Senders(base), (std::vector<std::string>{"Ann", "Bob", "Cat"}));
    base.Close();
    const std::vector<std::string> names = ListDir(dir.path());
    ASSERT_EQ(names.size(), 4u);
    EXPECT_TRUE(FileExists(dir.Sub(c.created))) << names[0] << " " << names[1] << " " << names[2]
                                                << " " << names[3];
  }
}

TEST_F(JamTest, CreateWritesAnEmptyBase) {
  const std::string path = dir_.Sub("new/levels/area");
  JamMessageBase base;
  ASSERT_TRUE(base.Create(path));
  EXPECT_TRUE(base.Opened);
  EXPECT_EQ(base.HighestNumber(), 1);
  base.SeekFrom(1);
  EXPECT_FALSE(base.SeekFound());
  base.Close();
  EXPECT_FALSE(base.Opened);

  ByteWriter want;
  want.Raw("JAM").U8(0).U32(kJamFixedNowUnix).U32(0).U32(0).U32(0xFFFFFFFF).U32(1).Zeros(1000);
  EXPECT_EQ(ReadFileBytes(path + ".JHR"), want.bytes());
  for (const char* ext : {".JDX", ".JDT", ".JLR"}) {
    EXPECT_TRUE(FileExists(path + ext)) << ext;
    EXPECT_TRUE(ReadFileBytes(path + ext).empty()) << ext;
  }
  EXPECT_TRUE(base.Exists(path));
  ASSERT_TRUE(base.Open(path));
  EXPECT_EQ(base.MessageCount(), 0);
}

// What other programs leave after deleting: entries 0xFFFFFFFF/0xFFFFFFFF
// and headers flagged DELETED, with ActiveMsgs counting the live messages
// or not. Opening reads them as they stand and writes nothing, however the
// count disagrees; the deleted messages are passed over and every other
// keeps its number.
TEST_F(JamTest, DeletedMessagesArePassedOverAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::vector<int> deleted_entries;  // positions
    std::vector<int> deleted_headers;  // positions
    int64_t active_msgs;
    bool notice;  // ActiveMsgs disagrees with the live messages
  };
  const Case cases[] = {
      {"deleted entry, counted out", {1}, {}, 4, false},
      {"deleted entry, counted in", {1}, {}, 5, true},
      {"deleted header, counted out", {}, {3}, 4, false},
      {"deleted header, counted in", {}, {3}, 5, true},
      {"both kinds, first and last", {0}, {4}, 3, false},
      {"count above the index", {}, {}, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JamBaseSpec layout;
    layout.messages = {Named("Ann"), Named("Bob"), Named("Cat"), Named("Dan"), Named("Eve")};
    for (int k : c.deleted_entries) layout.messages[k].deleted = true;
    for (int k : c.deleted_headers) layout.messages[k].attribute = jam_attr::kDeleted;
    layout.active_msgs = c.active_msgs;
    layout.base_msg_num = 5;
    WriteJamBase(base_, layout);
    const Bytes jhr = ReadFileBytes(base_ + ".jhr");
    const Bytes jdx = ReadFileBytes(base_ + ".jdx");
    std::vector<std::string> want_from;
    std::vector<int32_t> want_numbers;
    for (int k = 0; k < 5; ++k) {
      const bool gone = (std::count(c.deleted_entries.begin(), c.deleted_entries.end(), k) +
                         std::count(c.deleted_headers.begin(), c.deleted_headers.end(), k)) > 0;
      if (gone) continue;
      want_from.push_back(layout.messages[k].subfields[0].data);
      want_numbers.push_back(5 + k);
    }
    {
      JamMessageBase base;
      ASSERT_TRUE(base.Open(base_));
      std::vector<int32_t> numbers;
      EXPECT_EQ(Senders(base, &numbers), want_from);
      EXPECT_EQ(numbers, want_numbers);
      EXPECT_EQ(base.HighestNumber(), 10);
      for (int k : c.deleted_headers) {
        EXPECT_FALSE(base.MessageExists(5 + k));
        base.SetPosition(5 + k);
        EXPECT_FALSE(base.OpenMessage());
        EXPECT_EQ(base.Status, 0x2007);
      }
      EXPECT_EQ(base.Notice.find("active messages") != std::string::npos, c.notice) << base.Notice;
    }
    EXPECT_EQ(ReadFileBytes(base_ + ".jhr"), jhr);
    EXPECT_EQ(ReadFileBytes(base_ + ".jdx"), jdx);
  }
}

TEST_F(JamTest, NumberingThatStartsHighIsWalkedWithoutSteppingThroughTheGap) {
  JamBaseSpec layout;
  layout.messages = {Named("Ann"), Named("Bob")};
  layout.base_msg_num = 2000000000;
  WriteJamBase(base_, layout);
  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  std::vector<int32_t> numbers;
  EXPECT_EQ(Senders(base, &numbers), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_EQ(numbers, (std::vector<int32_t>{2000000000, 2000000001}));
  base.SetPosition(2147483647);
  base.SeekPrior();
  EXPECT_EQ(base.CurrentNumber(), 2000000001);
  base.SeekPrior();
  EXPECT_EQ(base.CurrentNumber(), 2000000000);
  base.SeekPrior();
  EXPECT_EQ(base.CurrentNumber(), 0);
  base.SeekFrom(2000000002);
  EXPECT_FALSE(base.SeekFound());
}

TEST_F(JamTest, IndexWithACutRecordIsLeftAsItIs) {
  JamBaseSpec layout = ThreeMessages();
  layout.jdx_tail = "\x01\x02\x03";
  WriteJamBase(base_, layout);
  const Bytes jdx = ReadFileBytes(base_ + ".jdx");
  {
    JamMessageBase base;
    ASSERT_TRUE(base.Open(base_));
    EXPECT_EQ(Senders(base), (std::vector<std::string>{"Ann", "Bob", "Cat"}));
    EXPECT_NE(base.Notice.find("cut record"), std::string::npos);
    // The cut record holds number 4: nothing is there, and it is not given
    // away.
    EXPECT_FALSE(base.MessageExists(4));
    EXPECT_EQ(base.HighestNumber(), 5);
  }
  EXPECT_EQ(ReadFileBytes(base_ + ".jdx"), jdx);
}

TEST_F(JamTest, DeletedEntryWithAMatchingCountIsSkipped) {
  // ActiveMsgs agrees with the index size, so the index is left alone and
  // the deleted entry keeps its number.
  JamBaseSpec layout = ThreeMessages();
  layout.messages[1].deleted = true;
  WriteJamBase(base_, layout);
  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  std::vector<int32_t> numbers;
  EXPECT_EQ(Senders(base, &numbers), (std::vector<std::string>{"Ann", "Cat"}));
  EXPECT_EQ(numbers, (std::vector<int32_t>{1, 3}));
  base.SetPosition(2);
  EXPECT_FALSE(base.OpenMessage());
  EXPECT_EQ(base.Status, 0x2007);
}

// Numbers are BaseMsgNum + index position in unsigned 32-bit arithmetic,
// held in the interface's signed field. A walk from 1 covers the base
// whatever its numbering, a selected message is found again by its
// position (the number) or by a seek to its number, and a new message takes
// the number after the last entry.
TEST_F(JamTest, AnyBaseMsgNumIsWalkedWholeAndFoundAgain) {
  struct Case {
    const char* name;
    uint32_t base_msg_num;
  };
  const Case cases[] = {
      {"from 0", 0},
      {"from 1", 1},
      {"from 5", 5},
      {"up to 2^31 - 1", 0x7FFFFFFEu},
      {"from 2^31", 0x80000000u},
      {"far above 2^31", 0xF0000000u},
      {"wrapping past 2^32", 0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JamBaseSpec layout;
    layout.base_msg_num = c.base_msg_num;
    layout.messages = {Named("Ann"), Named("Bob"), Named("Cat"), Named("Dan"), Named("Eve")};
    layout.messages[1].deleted = true;                  // Bob's entry
    layout.messages[3].attribute = jam_attr::kDeleted;  // Dan's header
    layout.active_msgs = 3;
    WriteJamBase(base_, layout);
    auto number = [&](uint32_t k) { return static_cast<int32_t>(c.base_msg_num + k); };
    const std::vector<int32_t> live = {number(0), number(2), number(4)};

    JamMessageBase base;
    ASSERT_TRUE(base.Open(base_));
    std::vector<int32_t> numbers;
    EXPECT_EQ(Senders(base, &numbers), (std::vector<std::string>{"Ann", "Cat", "Eve"}));
    EXPECT_EQ(numbers, live);
    EXPECT_EQ(base.HighestNumber(), number(5));
    // Backwards from the end.
    std::vector<int32_t> back;
    base.SetPosition(number(4));
    for (; base.SeekFound(); base.SeekPrior()) back.push_back(base.CurrentNumber());
    EXPECT_EQ(back, (std::vector<int32_t>{number(4), number(2), number(0)}));
    for (const int32_t n : live) {
      SCOPED_TRACE(n);
      EXPECT_TRUE(base.MessageExists(n));
      base.SetPosition(n);
      ASSERT_TRUE(base.SeekFound());
      EXPECT_EQ(base.CurrentNumber(), n);
      EXPECT_TRUE(base.OpenMessage());
      base.CloseMessage();
      base.SeekFrom(n);
      EXPECT_TRUE(base.SeekFound());
      EXPECT_EQ(base.CurrentNumber(), n);
    }
    // A seek to a deleted one goes on to the next live one; a seek from 1,
    // the first number of the interface, covers the whole base also where
    // 1 is a number of it.
    base.SeekFrom(number(1));
    EXPECT_EQ(base.CurrentNumber(), number(1) == 1 ? number(0) : number(2));
    base.SeekFrom(number(3));
    EXPECT_EQ(base.CurrentNumber(), number(3) == 1 ? number(0) : number(4));
    base.SeekFrom(number(5));
    EXPECT_FALSE(base.SeekFound());
    EXPECT_FALSE(base.MessageExists(number(5)));

    ASSERT_TRUE(base.StartNewMessage());
    EXPECT_EQ(base.CurrentNumber(), number(5));
    EXPECT_TRUE(base.SeekFound());
    base.SetTo("Somebody");
    ASSERT_TRUE(base.WriteMessage());
    base.CloseMessage();
    base.Close();
    EXPECT_EQ(base.Status, 0);
    const JamArea area = Read();
    EXPECT_EQ(area.base.base_msg_num, c.base_msg_num);
    EXPECT_EQ(area.base.active_msgs, 4u);
    auto msgs = Messages(area);
    ASSERT_EQ(msgs.size(), 5u);  // Dan's entry still names his header
    EXPECT_EQ(msgs.back().position, 5u);
    EXPECT_EQ(msgs.back().header.message_number, c.base_msg_num + 5);
  }
}

// A new message never takes a number an entry had: it goes behind the last
// record of the file, deleted ones and a cut one included, whatever
// ActiveMsgs says; the cut record becomes a deleted entry.
TEST_F(JamTest, NewMessagesGoBehindEveryEntryTheIndexHas) {
  struct Case {
    const char* name;
    bool last_deleted;
    std::string jdx_tail;
    int64_t active_msgs;
    uint32_t want_position;
  };
  const Case cases[] = {
      {"after a deleted last entry", true, "", 2, 3},
      {"after a cut record", false, "\x01\x02\x03", 3, 4},
      {"after both, the count far below", true, std::string(5, '\x07'), 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JamBaseSpec layout = ThreeMessages();
    layout.messages[2].deleted = c.last_deleted;
    layout.jdx_tail = c.jdx_tail;
    layout.active_msgs = c.active_msgs;
    WriteJamBase(base_, layout);
    const Bytes jdx_before = ReadFileBytes(base_ + ".jdx");
    JamMessageBase base;
    ASSERT_TRUE(base.Open(base_));
    ASSERT_TRUE(base.StartNewMessage());
    EXPECT_EQ(base.CurrentNumber(), static_cast<int32_t>(1 + c.want_position));
    base.SetTo("Somebody");
    ASSERT_TRUE(base.WriteMessage());
    base.CloseMessage();
    base.Close();
    const JamArea area = Read();
    ASSERT_EQ(area.jdx.size(), (c.want_position + 1) * 8u);
    // The whole records before stay as they were.
    const size_t whole = jdx_before.size() / 8 * 8;
    EXPECT_TRUE(std::equal(jdx_before.begin(), jdx_before.begin() + whole, area.jdx.begin()));
    for (uint32_t k = static_cast<uint32_t>(whole / 8); k < c.want_position; ++k) {
      EXPECT_EQ(area.index[k].hdr_offset, 0xFFFFFFFFu) << k;
      EXPECT_EQ(area.index[k].user_crc, 0xFFFFFFFFu) << k;
    }
    auto msgs = Messages(area);
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back().position, c.want_position);
    EXPECT_EQ(msgs.back().header.message_number, 1 + c.want_position);
    EXPECT_EQ(area.base.active_msgs, c.last_deleted ? 3u : 4u);
  }
}

// An index that is missing, or whose reading fails, is made anew from the
// headers, every message at the position its MessageNumber gives: a header
// flagged deleted and a number no header carries (as after a compaction
// that renumbered the index but not the headers) stay deleted entries.
TEST_F(JamTest, AMissingOrUnreadableIndexIsMadeAnewByMessageNumber) {
  JamBaseSpec layout;
  layout.base_msg_num = 10;
  layout.messages = {Named("Ann"), Named("Bob"), Named("Cat"), Named("Dan")};
  layout.messages[1].attribute = jam_attr::kDeleted;
  layout.messages[2].message_number = 13;  // numbered as before a compaction
  layout.messages[3].message_number = 14;
  layout.active_msgs = 3;
  // Entry k of the index to be made: the header offset, 0xFFFFFFFF for a
  // deleted one.
  WriteJamBase(base_, layout);
  const JamArea written = Read();
  std::vector<uint32_t> offsets;
  for (const JamIndexRec& r : written.index) offsets.push_back(r.hdr_offset);
  const std::vector<uint32_t> want = {offsets[0], 0xFFFFFFFF, 0xFFFFFFFF, offsets[2], offsets[3]};

  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "unreadable");
    WriteJamBase(base_, layout);
    std::vector<std::string> from;
    std::vector<int32_t> numbers;
    std::string notice;
    if (missing) {
      std::filesystem::remove(base_ + ".jdx");
      JamMessageBase base;
      EXPECT_TRUE(base.Exists(base_));
      ASSERT_TRUE(base.Open(base_)) << std::hex << base.Status;
      from = Senders(base, &numbers);
      notice = base.Notice;
    } else {
      // The first read of the index fails: the whole index is read once on
      // opening, after the base header.
      bool hit = false;
      for (uint64_t k = 1; k <= 3 && !hit; ++k) {
        WriteJamBase(base_, layout);
        FaultInjector inj(kOpRead);
        inj.FailAt(k, Fault::kIoError);
        JamMessageBase base;
        const bool opened = base.Open(base_);
        const std::string name = inj.FiredName();
        hit = name.size() >= 4 &&
              (name.substr(name.size() - 4) == ".jdx" || name.substr(name.size() - 4) == ".JDX");
        if (!hit) continue;
        ASSERT_TRUE(opened) << std::hex << base.Status;
        inj.CountOnly();
        from = Senders(base, &numbers);
        notice = base.Notice;
      }
      ASSERT_TRUE(hit);
    }
    EXPECT_EQ(from, (std::vector<std::string>{"Ann", "Cat", "Dan"}));
    EXPECT_EQ(numbers, (std::vector<int32_t>{10, 13, 14}));
    EXPECT_NE(notice.find("made anew"), std::string::npos) << notice;
    const JamArea area = Read();
    ASSERT_EQ(area.index.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(area.index[k].hdr_offset, want[k]) << k;
      EXPECT_EQ(area.index[k].user_crc, want[k] == 0xFFFFFFFF ? 0xFFFFFFFFu : JamNameCrc("All"))
          << k;
    }
    EXPECT_EQ(area.base.active_msgs, 3u);
    // The headers themselves are not touched.
    EXPECT_EQ(area.jhr.size(), written.jhr.size());
    EXPECT_TRUE(std::equal(written.jhr.begin() + 1024, written.jhr.end(), area.jhr.begin() + 1024));
  }
}

TEST_F(JamTest, HeaderFileShorterThanTheBaseHeaderIsRefused) {
  WriteJamBase(base_, ThreeMessages());
  WriteFileBytes(base_ + ".jhr", Bytes(100, 0));
  JamMessageBase base;
  EXPECT_FALSE(base.Open(base_));
  EXPECT_EQ(base.Status, 0x2003);
  EXPECT_FALSE(base.Opened);
}

TEST_F(JamTest, LastReadRecordsAreFoundRewrittenAndAppended) {
  WriteJamBase(base_, ThreeMessages());
  JamMessageBase base;
  ASSERT_TRUE(base.Open(base_));
  EXPECT_EQ(base.GetLastRead(7), 0);
  base.SetLastRead(7, 3);
  base.SetLastRead(9, 1);
  base.SetLastRead(7, 5);
  EXPECT_EQ(base.GetLastRead(7), 5);
  EXPECT_EQ(base.GetLastRead(9), 1);
  base.Close();
  JamArea area = Read();
  ASSERT_EQ(area.lastread.size(), 2u);
  EXPECT_EQ(area.lastread[0].user_crc, 7u);
  EXPECT_EQ(area.lastread[0].user_id, 7u);
  EXPECT_EQ(area.lastread[0].last_read_msg, 5u);
  EXPECT_EQ(area.lastread[0].high_read_msg, 5u);
  EXPECT_EQ(area.lastread[1].user_id, 9u);
  EXPECT_EQ(area.lastread[1].high_read_msg, 1u);
}

TEST_F(JamTest, CloseWritesTheBaseHeaderBack) {
  JamBaseSpec layout = ThreeMessages();
  layout.mod_counter = 41;
  layout.date_created = 0x12345678;
  WriteJamBase(base_, layout);
  Bytes before = ReadFileBytes(base_ + ".jhr");
  {
    JamMessageBase base;
    ASSERT_TRUE(base.Open(base_));
  }  // Done closes it
  EXPECT_EQ(ReadFileBytes(base_ + ".jhr"), before);
}

}  // namespace
}  // namespace tolkar::test
