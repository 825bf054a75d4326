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
