// FidoMessageBase over directories of message files built byte by byte
// from the stored-message layout.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "msgbase/msg/fido_message_base.h"
#include "msgbase/msg/msg_fixture.h"
#include "support/disk_file.h"

namespace tolkar::test {
namespace {

namespace fs = std::filesystem;

constexpr char kMsgId[] = "\x01MSGID:";

std::vector<int32_t> Walk(MessageBase& base) {
  std::vector<int32_t> seen;
  for (base.SeekFrom(1); base.SeekFound(); base.SeekNext()) seen.push_back(base.CurrentNumber());
  return seen;
}

// The whole text of the open message.
std::string WholeText(MessageBase& base) {
  std::string s(static_cast<size_t>(base.TextSize()), '\0');
  base.TextSeek(0);
  if (!s.empty()) base.TextRead(s.data(), static_cast<uint16_t>(s.size()));
  return s;
}

using MsgBaseOpen = MsgBaseTest;

TEST_F(MsgBaseOpen, MissingDirectoryFailsWithItsStatus) {
  FidoMessageBase base;
  EXPECT_FALSE(base.Exists(Path("nope")));
  EXPECT_FALSE(base.Open(Path("nope")));
  EXPECT_EQ(base.Status, MsgErrNoDirectory);
  EXPECT_FALSE(base.Opened);
  // A plain file is not a base directory either.
  Put("file", Bytes{1, 2, 3});
  EXPECT_FALSE(base.Open(Path("file")));
  EXPECT_EQ(base.Status, MsgErrNoDirectory);
}

TEST_F(MsgBaseOpen, EmptyDirectoryOpensWithNothingToSeek) {
  FidoMessageBase base;
  EXPECT_TRUE(base.Exists(Dir()));
  ASSERT_TRUE(base.Open(Dir()));
  EXPECT_TRUE(base.Opened);
  EXPECT_EQ(base.HighestNumber(), 0);
  EXPECT_EQ(base.MessageCount(), 0);
  base.SeekFrom(1);
  EXPECT_FALSE(base.SeekFound());
  base.Close();
  EXPECT_FALSE(base.Opened);
}

TEST_F(MsgBaseOpen, BackslashPathsAndTrailingSeparatorsOpenTheSameBase) {
  fs::create_directories(Path("mail/area"));
  Put("mail/area/4.MSG", MsgSpec{.from = "Four"}, "");
  for (const std::string& p :
       {Path("mail/area"), Path("mail/area/"), Dir() + "\\mail\\area", Dir() + "\\mail\\area\\"}) {
    SCOPED_TRACE(p);
    FidoMessageBase base;
    ASSERT_TRUE(base.Open(p));
    base.SeekFrom(1);
    ASSERT_EQ(base.CurrentNumber(), 4);
    ASSERT_TRUE(base.OpenMessage());
    EXPECT_EQ(base.GetFrom(), "Four");
  }
}

TEST_F(MsgBaseOpen, CreateMakesMissingLevels) {
  const std::string p = Path("a/b/c");
  FidoMessageBase base;
  EXPECT_TRUE(base.Create(p));
  EXPECT_TRUE(base.Opened);
  EXPECT_TRUE(fs::is_directory(p));
  base.Close();  // it holds the directory's lock until closed
  FidoMessageBase again;
  EXPECT_TRUE(again.Open(p));
  // On an existing base Create just opens it.
  Put("a/b/c/3.MSG", MsgSpec{}, "");
  EXPECT_TRUE(again.Create(p));
  EXPECT_EQ(again.HighestNumber(), 3);
}

struct NumberingCase {
  const char* label;
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  std::vector<int32_t> walk;
  int32_t highest;
  int32_t count;
};

void PrintTo(const NumberingCase& c, std::ostream* os) { *os << c.label; }

class MsgBaseNumbering : public MsgBaseTest, public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(MsgBaseNumbering, NamesGiveTheNumbers) {
  const NumberingCase& c = GetParam();
  for (const auto& d : c.dirs) fs::create_directories(Path(d));
  for (const auto& f : c.files) Put(f, MsgSpec{}, "");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  EXPECT_EQ(Walk(base), c.walk);
  EXPECT_EQ(base.HighestNumber(), c.highest);
  EXPECT_EQ(base.MessageCount(), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MsgBaseNumbering,
    ::testing::Values(
        NumberingCase{"OutOfRangeAndNonNumbers",
                      {"1.MSG", "3.MSG", "0.MSG", "ABC.MSG", "40000.MSG"}, {}, {1, 3}, 3, 2},
        NumberingCase{"Gaps", {"2.MSG", "5.MSG", "9.MSG"}, {}, {2, 5, 9}, 9, 3},
        NumberingCase{"AnyCase", {"17.msg", "18.Msg", "19.MSG"}, {}, {17, 18, 19}, 19, 3},
        NumberingCase{"Limits", {"32767.MSG", "32768.MSG", "99999999999.MSG"}, {}, {32767}, 32767, 1},
        // Two names of one number count twice, as each listing entry does.
        NumberingCase{"LeadingZeros", {"007.MSG", "7.MSG"}, {}, {7}, 7, 2},
        NumberingCase{"NotMessageNames",
                      {"-3.MSG", "+5.MSG", "1x.MSG", ".8.MSG", "6.TXT", "6", "lastread"},
                      {"4.MSG"}, {}, 0, 0}),
    [](const ::testing::TestParamInfo<NumberingCase>& i) { return std::string(i.param.label); });

using MsgBaseMessages = MsgBaseTest;

TEST_F(MsgBaseMessages, SeekingSkipsGapsBothWays) {
  for (const char* f : {"2.MSG", "5.MSG", "9.MSG"}) Put(f, MsgSpec{}, "");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.SeekFrom(6);
  EXPECT_EQ(base.CurrentNumber(), 9);
  base.SeekPrior();
  EXPECT_EQ(base.CurrentNumber(), 5);
  base.SeekFrom(10);
  EXPECT_FALSE(base.SeekFound());
  base.SetPosition(5);
  EXPECT_EQ(base.GetPosition(), 5);
  EXPECT_TRUE(base.MessageExists(9));
  EXPECT_FALSE(base.MessageExists(8));
  EXPECT_FALSE(base.MessageExists(-1));
  EXPECT_FALSE(base.MessageExists(61440));
}

TEST_F(MsgBaseMessages, MessageFilesAreFoundWithoutRegardToCase) {
  Put("17.msg", MsgSpec{.from = "Lower"}, "Body\r");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.SeekFrom(1);
  ASSERT_EQ(base.CurrentNumber(), 17);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(base.GetFrom(), "Lower");
  EXPECT_EQ(WholeText(base), "Body\r");
}

// A message whose file is not spelled the base's usual way is read,
// rewritten and deleted under the name it has on disk; of several spellings
// of one name the first in byte order is the message, but the usual
// spelling comes first whatever else is there; where that is a directory
// the message does not open.
TEST_F(MsgBaseMessages, OddlySpelledFilesAreUsedUnderTheirOwnName) {
  struct Case {
    const char* label;
    std::vector<std::string> files;  // each holds a message from its own name
    std::vector<std::string> dirs;
    int32_t number;
    std::string file;  // the file of `number`; empty when it does not open
  } cases[] = {
      {"capitals among small letters", {"1.msg", "2.msg", "10001.MSG"}, {}, 10001, "10001.MSG"},
      {"mixed case in a capital base", {"4.MSG", "5.mSg"}, {}, 5, "5.mSg"},
      {"two spellings of one name", {"4.MSG", "5.mSG", "5.Msg", "5.msg"}, {}, 5, "5.Msg"},
      {"the usual spelling beside a directory", {"4.msg", "5.msg"}, {"5.MSG"}, 5, "5.msg"},
      {"the usual spelling is a directory", {"6.msg", "7.MSG"}, {"6.MSG"}, 6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const auto& d : c.dirs) fs::create_directory(dir.Sub(d));
    for (const auto& f : c.files) {
      WriteFileBytes(dir.Sub(f), MsgFileBytes(MsgSpec{.from = f}, "Body\r"));
    }
    const std::vector<std::string> listed = ListDir(dir.path());
    FidoMessageBase base;
    ASSERT_TRUE(base.Open(dir.path()));
    base.Current = c.number;
    ASSERT_TRUE(base.MessageExists(c.number));
    if (c.file.empty()) {
      EXPECT_FALSE(base.OpenMessage());
      EXPECT_EQ(base.Status, MsgErrOpenFailed);
      EXPECT_FALSE(base.DeleteMessage());
      EXPECT_EQ(ListDir(dir.path()), listed);
      continue;
    }
    ASSERT_TRUE(base.OpenMessage());
    EXPECT_EQ(base.GetFrom(), c.file);
    ASSERT_TRUE(base.OpenMessageHeader());
    EXPECT_EQ(base.GetFrom(), c.file);
    ASSERT_TRUE(base.OpenMessage());
    base.SetSubject("Rewritten");
    ASSERT_TRUE(base.WriteMessage());
    ASSERT_TRUE(base.CloseMessage());
    EXPECT_EQ(ListDir(dir.path()), listed);
    EXPECT_EQ(ReadFileBytes(dir.Sub(c.file)),
              MsgFileBytes(MsgSpec{.from = c.file, .subject = "Rewritten"}, "Body\r"));
    EXPECT_TRUE(base.DeleteMessage());
    EXPECT_FALSE(FileExists(dir.Sub(c.file)));
    EXPECT_FALSE(base.MessageExists(c.number));
  }
}

TEST_F(MsgBaseMessages, OpenAndCloseReportTheirStatus) {
  Put("3.MSG", MsgSpec{.from = "Three"}, "");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.Current = 0;
  EXPECT_FALSE(base.OpenMessage());
  EXPECT_EQ(base.Status, MsgErrNoMessage);
  EXPECT_FALSE(base.OpenMessageHeader());
  EXPECT_EQ(base.Status, MsgErrNoMessage);

  base.Current = 3;
  ASSERT_TRUE(base.OpenMessage());
  // A number without a message leaves the open one open.
  base.Current = 4;
  EXPECT_FALSE(base.OpenMessage());
  EXPECT_EQ(base.GetFrom(), "Three");
  EXPECT_NE(base.GetText(), nullptr);
  EXPECT_TRUE(base.CloseMessage());
  EXPECT_EQ(base.GetText(), nullptr);
  EXPECT_FALSE(base.CloseMessage());
  EXPECT_EQ(base.Status, MsgErrNotOpen);
}

TEST_F(MsgBaseMessages, CloseKeepsAnOpenMessage) {
  Put("1.MSG", MsgSpec{}, "Body\r");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessage());
  base.Close();
  EXPECT_FALSE(base.Opened);
  EXPECT_EQ(base.ReadLine(), "Body");
  EXPECT_TRUE(base.CloseMessage());
}

TEST_F(MsgBaseMessages, FileWithoutItsMessageFailsToOpen) {
  // Listed as message 7, but the file of message 7 is "7.MSG".
  Put("007.MSG", MsgSpec{}, "");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.Current = 7;
  EXPECT_FALSE(base.OpenMessage());
  EXPECT_EQ(base.Status, MsgErrOpenFailed);
  EXPECT_EQ(base.GetText(), nullptr);
}

// What is loaded as the text, and what a rewrite stores.
struct TailCase {
  const char* label;
  std::string after_header;  // bytes of the file after the 190 header bytes
  std::string text;          // the loaded text
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.label; }

class MsgBaseTail : public MsgBaseTest, public ::testing::WithParamInterface<TailCase> {};

TEST_P(MsgBaseTail, OnlyAClosingNulIsLeftOutOfTheText) {
  const TailCase& c = GetParam();
  Put("1.MSG", MsgFileBytes(MsgSpec{}, c.after_header, false));
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(base.TextPos(), 0);
  EXPECT_EQ(WholeText(base), c.text);
  ASSERT_TRUE(base.WriteMessage());
  ASSERT_TRUE(base.CloseMessage());
  // The rewrite keeps all of the text and ends it with one NUL.
  EXPECT_EQ(ReadFileBytes(Path("1.MSG")), MsgFileBytes(MsgSpec{}, c.text, true));
}

INSTANTIATE_TEST_SUITE_P(
    Tails, MsgBaseTail,
    ::testing::Values(TailCase{"HeaderOnly", "", ""},
                      TailCase{"JustTheNul", std::string(1, '\0'), ""},
                      TailCase{"TextAndNul", std::string("Hi\r\0", 4), "Hi\r"},
                      TailCase{"NoClosingNul", "Hello\r", "Hello\r"},
                      TailCase{"LastCharacterKept", "Bye", "Bye"},
                      TailCase{"TwoNuls", std::string("A\r\0\0", 4), std::string("A\r\0", 3)}),
    [](const ::testing::TestParamInfo<TailCase>& i) { return std::string(i.param.label); });

TEST_F(MsgBaseMessages, FilesShorterThanAHeaderDoNotOpen) {
  for (size_t size : {size_t(0), size_t(1), size_t(100), size_t(189)}) {
    SCOPED_TRACE(size);
    Bytes b = MsgFileBytes(MsgSpec{}, "");
    b.resize(size);
    Put("1.MSG", b);
    FidoMessageBase base;
    ASSERT_TRUE(base.Open(Dir()));
    base.Current = 1;
    EXPECT_FALSE(base.OpenMessage());
    EXPECT_EQ(base.Status, MsgErrOpenFailed);
    EXPECT_EQ(base.GetText(), nullptr);
    EXPECT_FALSE(base.OpenMessageHeader());
    EXPECT_EQ(base.Status, MsgErrOpenFailed);
    EXPECT_FALSE(base.WriteMessage());
    EXPECT_EQ(ReadFileBytes(Path("1.MSG")), b);  // untouched
  }
}

TEST_F(MsgBaseMessages, ReadErrorsFailTheOpenAndNothingIsRewritten) {
  const Bytes original = MsgFileBytes(MsgSpec{}, std::string(3000, 'x') + "\r");
  Put("1.MSG", original);
  for (int32_t fail_from : {100, 2000}) {  // inside the header, inside the text
    SCOPED_TRACE(fail_from);
    InstallFaultyFiles(DiskFile::kReadWrite, fail_from, -1);
    FidoMessageBase base;
    ASSERT_TRUE(base.Open(Dir()));
    base.Current = 1;
    EXPECT_FALSE(base.OpenMessage());
    EXPECT_EQ(base.Status, MsgErrOpenFailed);
    EXPECT_EQ(base.GetText(), nullptr);
    EXPECT_FALSE(base.WriteMessage());
    InstallFileHooks();
  }
  EXPECT_EQ(ReadFileBytes(Path("1.MSG")), original);
}

TEST_F(MsgBaseMessages, WriteErrorsAreReported) {
  Put("1.MSG", MsgSpec{}, "Body\r");
  InstallFaultyFiles(DiskFile::kReadWrite, -1, 195);
  // A stored message is written to a new file first (made with kCreateNew).
  InstallFaultyFiles(DiskFile::kCreateNew, -1, 195);
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.Current = 1;
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_TRUE(base.WriteHeader());  // the header fits before the failing place
  base.SetAttribute(AttrCrash, true);
  EXPECT_FALSE(base.WriteMessage());
  EXPECT_EQ(base.Status, MsgErrOpenFailed);
  // The failed store left the stored message as it was, and nothing beside it.
  EXPECT_EQ(ReadFileBytes(Path("1.MSG")), MsgFileBytes(MsgSpec{}, "Body\r"));
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"1.MSG"});
}

TEST_F(MsgBaseMessages, HeaderOnlyOpenLoadsTheLeadingControlLines) {
  const std::string text = "\x01MSGID: 2:5020/2 0badcafe\r\x01PID: X\r\nBody\r\x01PATH: 5020/1\r";
  MsgSpec layout{.from = "Kludger"};
  Put("1.MSG", layout, text);
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.Current = 1;
  ASSERT_TRUE(base.OpenMessageHeader());
  EXPECT_EQ(base.GetFrom(), "Kludger");
  EXPECT_EQ(base.TextPos(), 0);
  // Up to the first body line; each line gets one CR (CR LF included).
  EXPECT_EQ(WholeText(base), "\x01MSGID: 2:5020/2 0badcafe\r\x01PID: X\r");
  std::string line;
  EXPECT_TRUE(base.FindLine(kMsgId, line));

  // Storing such a text would lose the body: refused. The header alone can
  // be stored.
  EXPECT_FALSE(base.WriteMessage());
  EXPECT_EQ(base.Status, MsgErrNotOpen);
  base.SetAttribute(AttrCrash, true);
  EXPECT_TRUE(base.WriteHeader());
  ASSERT_TRUE(base.CloseMessage());
  Bytes b = ReadFileBytes(Path("1.MSG"));
  EXPECT_EQ(GetU16(b, kAttr), 0x0002);
  EXPECT_EQ(TextAfterHeader(b), text + std::string(1, '\0'));
}

TEST_F(MsgBaseMessages, HeaderOnlyOpenStopsAtTheFirstBodyLine) {
  Put("1.MSG", MsgSpec{}, "Body first\r\x01MSGID: 1:2/3 4\r");
  Put("2.MSG", MsgSpec{}, "\x01" "A\r\x01" "B\r");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.Current = 1;
  ASSERT_TRUE(base.OpenMessageHeader());
  EXPECT_EQ(base.TextSize(), 0);
  base.Current = 2;
  ASSERT_TRUE(base.OpenMessageHeader());
  EXPECT_EQ(WholeText(base), "\x01" "A\r\x01" "B\r");
}

// Attribute masks of the interface against the bits of the header word.
TEST_F(MsgBaseMessages, AttributeMasksMapOntoTheHeaderWord) {
  struct Row {
    uint32_t mask;
    uint16_t bit;  // 0: not stored
  } rows[] = {{AttrPrivate, 0x0001},     {AttrCrash, 0x0002},          {AttrReceived, 0x0004},
              {AttrSent, 0x0008},        {AttrFileAttached, 0x0010},   {AttrInTransit, 0x0020},
              {AttrOrphan, 0x0040},      {AttrKillSent, 0x0080},       {AttrLocal, 0x0100},
              {AttrHold, 0x0200},        {AttrFileRequest, 0x0800},    {AttrReturnReceiptRequest, 0x1000},
              {AttrIsReturnReceipt, 0x2000}, {AttrAuditRequest, 0x4000}, {AttrFileUpdateRequest, 0x8000},
              {AttrScanned, 0},          {0x10002, 0x0002},            {0, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mask);
    // Reading: every header bit but the one of the row is set, then only it.
    Put("1.MSG", MsgSpec{.attributes = static_cast<uint16_t>(0xFFFF & ~r.bit)}, "");
    Put("2.MSG", MsgSpec{.attributes = r.bit}, "");
    FidoMessageBase base;
    ASSERT_TRUE(base.Open(Dir()));
    base.Current = 1;
    ASSERT_TRUE(base.OpenMessage());
    EXPECT_FALSE(base.HasAttribute(r.mask));
    base.Current = 2;
    ASSERT_TRUE(base.OpenMessage());
    EXPECT_EQ(base.HasAttribute(r.mask), r.bit != 0);

    // Writing: on a clear word exactly the row's bit goes on, and off again.
    Put("3.MSG", MsgSpec{}, "");
    base.Open(Dir());
    base.Current = 3;
    ASSERT_TRUE(base.OpenMessage());
    base.SetAttribute(r.mask, true);
    ASSERT_TRUE(base.WriteMessage());
    EXPECT_EQ(GetU16(ReadFileBytes(Path("3.MSG")), kAttr), r.bit);
    base.SetAttribute(r.mask, false);
    ASSERT_TRUE(base.WriteMessage());
    EXPECT_EQ(GetU16(ReadFileBytes(Path("3.MSG")), kAttr), 0);
  }
  // Header bit 0x0400 belongs to no mask.
  Put("4.MSG", MsgSpec{.attributes = 0x0400}, "");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.Current = 4;
  ASSERT_TRUE(base.OpenMessage());
  for (uint32_t m = 1; m <= 0x8000; m <<= 1) EXPECT_FALSE(base.HasAttribute(m)) << m;
}

struct FlagsCase {
  const char* label;
  std::string text;
  std::vector<std::pair<uint32_t, bool>> changes;
  std::string expected;
};

void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.label; }

class MsgBaseFlags : public MsgBaseTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(MsgBaseFlags, FlagsLineFollowsTheNamedAttributes) {
  const FlagsCase& c = GetParam();
  Put("1.MSG", MsgSpec{}, c.text);
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.Current = 1;
  ASSERT_TRUE(base.OpenMessage());
  for (const auto& [mask, on] : c.changes) base.SetAttribute(mask, on);
  ASSERT_TRUE(base.WriteMessage());
  EXPECT_EQ(TextAfterHeader(ReadFileBytes(Path("1.MSG"))), c.expected + std::string(1, '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, MsgBaseFlags,
    ::testing::Values(
        FlagsCase{"AtTheEndOfTheControlBlock",
                  "\x01MSGID: 2:5020/2 0badcafe\r\x01PID: X\rBody\r\x01PATH: 5020/1\r",
                  {{AttrCrash, true}},
                  "\x01MSGID: 2:5020/2 0badcafe\r\x01PID: X\r\x01" "FLAGS CRA\rBody\r\x01PATH: 5020/1\r"},
        FlagsCase{"AppendedToAnExistingLine",
                  "\x01" "FLAGS PVT\rBody\r",
                  {{AttrCrash, true}, {AttrHold, true}},
                  "\x01" "FLAGS PVT CRA HLD\rBody\r"},
        FlagsCase{"NamesRemovedAndTheEmptyLineDeleted",
                  "\x01" "FLAGS PVT CRA\r\x01MSGID: 1:2/3 4\rBody\r",
                  {{AttrPrivate, false}, {AttrCrash, false}},
                  "\x01MSGID: 1:2/3 4\rBody\r"},
        FlagsCase{"AlreadyInStep",
                  "\x01" "FLAGS CRA\rBody\r",
                  {{AttrCrash, true}, {AttrHold, false}},
                  "\x01" "FLAGS CRA\rBody\r"},
        FlagsCase{"RowsWithoutNameLeaveTheText",
                  "Body\r",
                  {{AttrLocal, true}, {AttrInTransit, true}, {AttrScanned, true}},
                  "Body\r"},
        FlagsCase{"FileRequestAndReceipt",
                  "\x01MSGID: 1:2/3 4\r",
                  {{AttrFileRequest, true}, {AttrReturnReceiptRequest, true}, {AttrKillSent, true}},
                  "\x01MSGID: 1:2/3 4\r\x01" "FLAGS FRQ RRQ K/S\r"},
        // No control lines: the line goes at the end, on a line of its own.
        FlagsCase{"EndOfABodyWithItsCR", "Body\r", {{AttrCrash, true}}, "Body\r\x01" "FLAGS CRA\r"},
        FlagsCase{"EndOfABodyWithoutCR", "Body", {{AttrCrash, true}}, "Body\r\x01" "FLAGS CRA\r"},
        FlagsCase{"EmptyText", "", {{AttrCrash, true}}, "\x01" "FLAGS CRA\r"}),
    [](const ::testing::TestParamInfo<FlagsCase>& i) { return std::string(i.param.label); });

TEST_F(MsgBaseMessages, AddressesComeFromTheHeaderAndTheControlLines) {
  struct Case {
    const char* text;
    FidoAddress orig, dest;
  } cases[] = {
      {"Body\r", {2, 5020, 2, 0}, {2, 5020, 1, 0}},  // header only, zone 2
      {"\x01INTL 3:100/7 4:200/9\r\x01" "FMPT 5\r\x01TOPT 6\rBody\r", {4, 200, 9, 5}, {3, 100, 7, 6}},
      {"\x01MSGID: 1:2/3.4 0badcafe\rBody\r", {1, 2, 3, 4}, {2, 5020, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Put("1.MSG", MsgSpec{.dest_node = 1, .orig_node = 2, .orig_net = 5020, .dest_net = 5020}, c.text);
    FidoMessageBase base;
    ASSERT_TRUE(base.Open(Dir()));
    base.Current = 1;
    ASSERT_TRUE(base.OpenMessage());
    FidoAddress orig{9, 9, 9, 9}, dest{9, 9, 9, 9};
    base.GetOrigAddress(orig);
    base.GetDestAddress(dest);
    EXPECT_EQ(orig, c.orig);
    EXPECT_EQ(dest, c.dest);
    FidoAddress o2, d2;
    base.GetAddresses(o2, d2);
    EXPECT_EQ(o2, c.orig);
    EXPECT_EQ(d2, c.dest);
  }
}

TEST_F(MsgBaseMessages, SettingAddressesStoresNetAndNodeInTheHeader) {
  Put("1.MSG", MsgSpec{}, "\x01MSGID: 2:5020/9 0badcafe\rBody\r");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.Current = 1;
  ASSERT_TRUE(base.OpenMessage());
  base.SetOrigAddress(FidoAddress{2, 463, 68, 5}, false);
  base.SetDestAddress(FidoAddress{2, 5030, 1000, 0});
  ASSERT_TRUE(base.WriteMessage());
  Bytes b = ReadFileBytes(Path("1.MSG"));
  EXPECT_EQ(GetU16(b, kOrigNet), 463);
  EXPECT_EQ(GetU16(b, kOrigNode), 68);
  EXPECT_EQ(GetU16(b, kDestNet), 5030);
  EXPECT_EQ(GetU16(b, kDestNode), 1000);
  EXPECT_EQ(TextAfterHeader(b), std::string("\x01MSGID: 2:463/68.5 0badcafe\rBody\r") + '\0');

  base.SetAddresses(FidoAddress{1, 10, 20, 0}, FidoAddress{1, 30, 40, 0}, false);
  ASSERT_TRUE(base.WriteHeader());
  b = ReadFileBytes(Path("1.MSG"));
  EXPECT_EQ(GetU16(b, kOrigNet), 10);
  EXPECT_EQ(GetU16(b, kOrigNode), 20);
  EXPECT_EQ(GetU16(b, kDestNet), 30);
  EXPECT_EQ(GetU16(b, kDestNode), 40);
}

TEST_F(MsgBaseMessages, DatesReadFromTheTextAndTheArrivalStamp) {
  // 5 March 1999, 07:04:09 as a stamp: date word 0x2665, time word 0x3884.
  Put("1.MSG", MsgSpec{.date = "Mon  1 Jan 86 02:34", .written = 0x38842665, .arrived = 0x38842665}, "");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.Current = 1;
  ASSERT_TRUE(base.OpenMessage());
  MsgDateTime w;
  base.GetDateWritten(w);  // the text, not the stamp
  EXPECT_EQ(w.Year, 1986);
  EXPECT_EQ(w.Month, 1);
  EXPECT_EQ(w.Day, 1);
  EXPECT_EQ(w.Hour, 2);
  EXPECT_EQ(w.Minute, 34);
  MsgDateTime a;
  base.GetDateArrived(a);
  EXPECT_EQ(a.Year, 1999);
  EXPECT_EQ(a.Month, 3);
  EXPECT_EQ(a.Day, 5);
  EXPECT_EQ(a.Hour, 7);
  EXPECT_EQ(a.Minute, 4);
  EXPECT_EQ(a.Second, 8);  // odd seconds are not stored
}

TEST_F(MsgBaseMessages, NewMessageRoundTripsThroughTheLayout) {
  Put("3.MSG", MsgSpec{}, "");
  Put("5.MSG", MsgSpec{}, "");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  ASSERT_TRUE(base.StartNewMessage());
  EXPECT_EQ(base.CurrentNumber(), 6);  // numbers are not reused
  EXPECT_EQ(base.TextSize(), 0);
  base.SetFrom("Tolkar Robot");
  base.SetTo(std::string(50, 'T'));
  base.SetSubject(std::string(100, 'S'));
  base.SetOrigAddress(FidoAddress{2, 5020, 1, 0}, true);
  base.SetDestAddress(FidoAddress{2, 5020, 2, 7});
  MsgDateTime when;
  when.Year = 1999;
  when.Month = 3;
  when.Day = 5;
  when.Hour = 7;
  when.Minute = 4;
  when.Second = 9;
  base.SetDateWritten(when);
  base.SetAttribute(AttrLocal, true);
  base.SetAttribute(AttrPrivate, true);
  base.WriteLine("Hello,");
  base.WriteLine("");
  ASSERT_TRUE(base.WriteMessage());
  ASSERT_TRUE(base.CloseMessage());
  EXPECT_EQ(base.HighestNumber(), 6);
  EXPECT_EQ(base.MessageCount(), 3);
  EXPECT_TRUE(base.MessageExists(6));

  ASSERT_TRUE(FileExists(Path("6.MSG")));
  const Bytes b = ReadFileBytes(Path("6.MSG"));
  EXPECT_EQ(GetFixed(b, kFrom, 36), "Tolkar Robot");
  EXPECT_EQ(GetFixed(b, kTo, 36), std::string(35, 'T'));
  EXPECT_EQ(GetFixed(b, kSubj, 72), std::string(71, 'S'));
  EXPECT_EQ(b[kSubj + 71], 0);
  EXPECT_EQ(GetFixed(b, kDate, 20), "05 Mar 99  07:04:09");
  EXPECT_EQ(b[kDate + 19], 0);
  EXPECT_EQ(GetU16(b, kTimesRead), 0);
  EXPECT_EQ(GetU16(b, kDestNode), 2);
  EXPECT_EQ(GetU16(b, kOrigNode), 1);
  EXPECT_EQ(GetU16(b, kCost), 0);
  EXPECT_EQ(GetU16(b, kOrigNet), 5020);
  EXPECT_EQ(GetU16(b, kDestNet), 5020);
  EXPECT_EQ(GetU32(b, kWritten), 0x38842665u);
  // Arrival: the clock when the message was started, 31 Dec 2005 23:59:59.
  EXPECT_EQ(GetU16(b, kArrived), 31 + 12 * 32 + (2005 - 1980) * 512);
  EXPECT_EQ(GetU16(b, kArrived + 2), 59 / 2 + 59 * 32 + 23 * 2048);
  EXPECT_EQ(GetU16(b, kReplyTo), 0);
  EXPECT_EQ(GetU16(b, kAttr), 0x0101);
  EXPECT_EQ(GetU16(b, kNextReply), 0);

  const std::string text = TextAfterHeader(b);
  ASSERT_EQ(text.size(), std::string("\x01MSGID: 2:5020/1 12345678\r\x01" "FLAGS PVT\rHello,\r\r").size() + 1);
  EXPECT_EQ(text.substr(0, 17), "\x01MSGID: 2:5020/1 ");
  EXPECT_EQ(text.substr(17 + 8), std::string("\r\x01" "FLAGS PVT\rHello,\r\r") + '\0');

  // Read back through a fresh base, once this one has let the directory go.
  base.Close();
  FidoMessageBase again;
  ASSERT_TRUE(again.Open(Dir()));
  again.Current = 6;
  ASSERT_TRUE(again.OpenMessage());
  EXPECT_EQ(again.GetFrom(), "Tolkar Robot");
  EXPECT_EQ(again.GetSubject(), std::string(71, 'S'));
  EXPECT_TRUE(again.HasAttribute(AttrLocal));
  EXPECT_TRUE(again.HasAttribute(AttrPrivate));
  EXPECT_FALSE(again.HasAttribute(AttrCrash));
  MsgDateTime w;
  again.GetDateWritten(w);
  EXPECT_EQ(w.Year, 1999);
  EXPECT_EQ(w.Second, 9);
  FidoAddress dest;
  again.GetDestAddress(dest);
  EXPECT_EQ(dest, (FidoAddress{2, 5020, 2, 0}));  // no TOPT outside netmail
}

TEST_F(MsgBaseMessages, NewMessageStartsAtOneInAnEmptyBase) {
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  ASSERT_TRUE(base.StartNewMessage());
  EXPECT_EQ(base.CurrentNumber(), 1);
  MsgDateTime w;
  base.GetDateWritten(w);
  EXPECT_EQ(w.Year, 2005);  // the clock
  ASSERT_TRUE(base.WriteMessage());
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"1.MSG"});
  EXPECT_EQ(ReadFileBytes(Path("1.MSG")).size(), kHeader + 1);
}

TEST_F(MsgBaseMessages, NewFilesTakeTheCaseOfTheBase) {
  struct Case {
    std::vector<std::string> existing;
    std::string created;
  } cases[] = {
      {{"2.msg", "5.msg"}, "6.msg"},
      {{"2.MSG"}, "3.MSG"},
      {{"2.msg", "3.MSG"}, "4.MSG"},  // mixed: the format's spelling
      {{"2.msg", "lastread", "README"}, "3.msg"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& f : c.existing) WriteFileBytes(dir.Sub(f), MsgFileBytes(MsgSpec{}, ""));
    FidoMessageBase base;
    ASSERT_TRUE(base.Open(dir.path()));
    ASSERT_TRUE(base.StartNewMessage());
    ASSERT_TRUE(base.WriteMessage());
    ASSERT_TRUE(base.CloseMessage());
    EXPECT_TRUE(FileExists(dir.Sub(c.created))) << c.created;
    // The new file is found again by its number.
    base.Close();
    FidoMessageBase again;
    ASSERT_TRUE(again.Open(dir.path()));
    EXPECT_EQ(again.HighestNumber(), std::stoi(c.created));
  }
}

// After a failed StartNewMessage nothing may crash and nothing is written;
// the reply is reported as not written.
void ExpectSafeAfterFailedStart(FidoMessageBase& base) {
  EXPECT_EQ(base.GetText(), nullptr);
  base.SetFrom("Robot");
  base.SetOrigAddress(FidoAddress{2, 5020, 1, 0}, true);
  base.SetDestAddress(FidoAddress{2, 5020, 2, 0});
  base.SetAttribute(AttrCrash, true);
  base.WriteLine("text");
  base.WriteOriginLine(FidoAddress{2, 5020, 1, 0}, "Origin");
  EXPECT_EQ(base.ReadLine(), "");
  EXPECT_TRUE(base.TextEnd());
  base.Status = 0;
  EXPECT_FALSE(base.WriteMessage());
  EXPECT_NE(base.Status, 0);
  EXPECT_FALSE(base.WriteHeader());
  EXPECT_FALSE(base.CloseMessage());
}

// A new message is written into a file without a name where the file
// system makes one (O_TMPFILE), otherwise under a temporary name "N.$$$".
// The tests of new messages run both ways: the second with a hook that
// refuses files without a name, as a file system without them does.
enum class NewFiles { kUnnamed, kNamed };

void PrintTo(NewFiles way, std::ostream* os) {
  *os << (way == NewFiles::kUnnamed ? "unnamed" : "named");
}

class MsgBaseNewFiles : public MsgBaseTest, public ::testing::WithParamInterface<NewFiles> {
 protected:
  void SetUp() override {
    MsgBaseTest::SetUp();
    if (GetParam() == NewFiles::kNamed) RefuseUnnamedFiles();
  }

  static void RefuseUnnamedFiles() {
    auto real = OpenFileHook;
    OpenFileHook = [real](const std::string& name, uint32_t mode) -> std::unique_ptr<FileObject> {
      if ((mode & 0xFFu) == DiskFile::kCreateNew && (mode & DiskFile::kUnnamed) != 0) {
        return DiskFile::OpenFailed(name, mode, EOPNOTSUPP);
      }
      return real(name, mode);
    };
  }

  // Calls `attempt` with the name of every publish of a new file, through
  // either link hook; an answer other than 0 fails that publish with it.
  static void WatchPublishes(std::function<int(const std::string& to)> attempt) {
    auto real_link = LinkFileHook;
    LinkFileHook = [=](const std::string& from, const std::string& to) {
      const int rc = attempt(to);
      return rc != 0 ? rc : real_link(from, to);
    };
    auto real_unnamed = LinkUnnamedFileHook;
    LinkUnnamedFileHook = [=](FileObject& file, const std::string& to) {
      const int rc = attempt(to);
      return rc != 0 ? rc : real_unnamed(file, to);
    };
  }

  // The entries the directory shows while new message n is written: those
  // of `present`, and its temporary name when the message has one.
  std::vector<std::string> WhileWriting(std::vector<std::string> present, int32_t n) const {
    if (GetParam() == NewFiles::kNamed) present.push_back(std::to_string(n) + ".$$$");
    std::sort(present.begin(), present.end());
    return present;
  }
};

INSTANTIATE_TEST_SUITE_P(BothWays, MsgBaseNewFiles,
                         ::testing::Values(NewFiles::kUnnamed, NewFiles::kNamed),
                         [](const ::testing::TestParamInfo<NewFiles>& i) {
                           return std::string(i.param == NewFiles::kUnnamed ? "Unnamed" : "Named");
                         });

TEST_P(MsgBaseNewFiles, FailedStartLeavesTheBaseSafe) {
  Put("2.MSG", MsgSpec{}, "Body\r");
  // The message file cannot be created (as in a read-only directory).
  const std::string blocked = Path("missing/x.MSG");
  auto real = OpenFileHook;
  OpenFileHook = [=](const std::string& name, uint32_t mode) {
    return real((mode & 0xFFu) == DiskFile::kCreateNew ? blocked : name, mode);
  };
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.Current = 2;
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_FALSE(base.StartNewMessage());
  EXPECT_EQ(base.Status, MsgErrOpenFailed);
  EXPECT_EQ(base.CurrentNumber(), 3);
  // Nothing was made, so the number is not taken.
  EXPECT_EQ(base.HighestNumber(), 2);
  ExpectSafeAfterFailedStart(base);
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"2.MSG"});
  EXPECT_EQ(ReadFileBytes(Path("2.MSG")), MsgFileBytes(MsgSpec{}, "Body\r"));
}

// A new message goes under its number only where nothing of that name is:
// a message a tosser put there after the directory was listed, or a link
// named like the next message, is passed over, never written through or
// over. Until it is whole the message has no message's name, so a failed
// write leaves nothing behind.
TEST_P(MsgBaseNewFiles, NewMessageNeverReplacesWhatAppearedMeanwhile) {
  auto put = [](const std::string& path, std::string_view text) {
    WriteFileBytes(path, MsgFileBytes(MsgSpec{}, text));
  };
  const bool unnamed = GetParam() == NewFiles::kUnnamed;
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> meanwhile;  // after the listing
    int32_t published;
  } cases[] = {
      {"nothing new", [](const std::string&) {}, 3},
      {"a tosser's message", [&](const std::string& d) { put(d + "/3.msg", "Tossed\r"); }, 4},
      {"two of them",
       [&](const std::string& d) {
         put(d + "/3.msg", "Tossed\r");
         put(d + "/4.msg", "Tossed too\r");
       },
       5},
      // An unnamed file is published under the exact name the listing
      // shows free, without looking for other spellings of it: a file made
      // meanwhile under another spelling of that number stays as it is,
      // beside the new one. A named temporary file is published through
      // the lookup without regard to case, which passes over it.
      {"two of them, one in capitals",
       [&](const std::string& d) {
         put(d + "/3.msg", "Tossed\r");
         put(d + "/4.MSG", "Tossed too\r");
       },
       unnamed ? 4 : 5},
      {"a dangling link",
       [](const std::string& d) {
         ASSERT_EQ(symlink((d + "/outside.msg").c_str(), (d + "/3.msg").c_str()), 0);
       },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Dir());
    fs::create_directory(Dir());
    Put("2.msg", MsgSpec{}, "Body\r");
    {
      FidoMessageBase base;
      ASSERT_TRUE(base.Open(Dir()));
      c.meanwhile(Dir());
      const std::vector<std::string> present = ListDir(Dir());
      ASSERT_TRUE(base.StartNewMessage());
      EXPECT_EQ(base.CurrentNumber(), 3);
      // Nothing under a message's name before it is stored.
      EXPECT_EQ(ListDir(Dir()), WhileWriting(present, 3));
      base.SetFrom("Robot");
      base.WriteLine("Reply");
      ASSERT_TRUE(base.WriteMessage());
      EXPECT_EQ(base.CurrentNumber(), c.published);
      EXPECT_TRUE(base.MessageExists(c.published));
      base.CloseMessage();
    }
    const Bytes reply = ReadFileBytes(Path(std::to_string(c.published) + ".msg"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()) + kFrom), "Robot");
    EXPECT_FALSE(FileExists(Path("3.$$$")));
    EXPECT_FALSE(FileExists(Path("outside.msg")));
    if (FileExists(Path("3.msg")) && c.published != 3) {
      EXPECT_EQ(TextAfterHeader(ReadFileBytes(Path("3.msg"))), std::string("Tossed\r") + '\0');
    }
    if (FileExists(Path("4.MSG"))) {
      EXPECT_EQ(TextAfterHeader(ReadFileBytes(Path("4.MSG"))), std::string("Tossed too\r") + '\0');
    }
  }
}

// Another program may take the number while the reply is written, up to the
// moment it is published: the reply then lands at the next free number, and
// the other message keeps its bytes.
TEST_P(MsgBaseNewFiles, ANumberTakenWhileTheReplyIsWrittenIsPassedOver) {
  Put("2.msg", MsgSpec{}, "Body\r");
  const Bytes tossed = MsgFileBytes(MsgSpec{.from = "Tosser"}, "Tossed\r");
  // The tosser's file appears at the moment of the first publish.
  bool made = false;
  WatchPublishes([&](const std::string&) {
    if (!made) WriteFileBytes(Path("3.msg"), tossed);
    made = true;
    return 0;
  });
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  ASSERT_TRUE(base.StartNewMessage());
  EXPECT_EQ(base.CurrentNumber(), 3);
  base.SetFrom("Robot");
  base.WriteLine("Reply");
  ASSERT_TRUE(base.WriteMessage());
  EXPECT_EQ(base.CurrentNumber(), 4);
  EXPECT_EQ(base.HighestNumber(), 4);
  ASSERT_TRUE(base.CloseMessage());
  EXPECT_EQ(ListDir(Dir()), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(ReadFileBytes(Path("3.msg")), tossed);
  EXPECT_EQ(GetFixed(ReadFileBytes(Path("4.msg")), kFrom, 36), "Robot");
  // The next reply starts above the number found taken.
  ASSERT_TRUE(base.StartNewMessage());
  EXPECT_EQ(base.CurrentNumber(), 5);
}

// A number found taken by a publish is not tried again: after a publish
// that failed past it, the next new message goes straight to the numbers
// above it.
TEST_P(MsgBaseNewFiles, ANumberFoundTakenIsNotTriedAgain) {
  Put("2.msg", MsgSpec{}, "Body\r");
  std::vector<std::string> tried;
  bool fail_next = true;
  WatchPublishes([&](const std::string& to) {
    const std::string name = to.substr(to.rfind('/') + 1);
    tried.push_back(name);
    if (name == "4.msg" && fail_next) {
      fail_next = false;
      return EIO;
    }
    return 0;
  });
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  Put("3.msg", MsgSpec{}, "Tossed\r");  // after the listing
  ASSERT_TRUE(base.StartNewMessage());
  base.WriteLine("Reply");
  EXPECT_FALSE(base.WriteMessage());
  EXPECT_EQ(tried, (std::vector<std::string>{"3.msg", "4.msg"}));
  tried.clear();
  ASSERT_TRUE(base.StartNewMessage());
  EXPECT_EQ(base.CurrentNumber(), 3);
  base.WriteLine("Reply");
  ASSERT_TRUE(base.WriteMessage());
  EXPECT_EQ(base.CurrentNumber(), 4);
  EXPECT_EQ(tried, std::vector<std::string>{"4.msg"});
  base.CloseMessage();
  EXPECT_EQ(ListDir(Dir()), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(TextAfterHeader(ReadFileBytes(Path("3.msg"))), std::string("Tossed\r") + '\0');
}

TEST_P(MsgBaseNewFiles, FailedNewMessageLeavesNothingBehind) {
  Put("2.msg", MsgSpec{}, "Body\r");
  InstallFaultyFiles(DiskFile::kCreateNew, -1, 100);
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  ASSERT_TRUE(base.StartNewMessage());
  base.WriteLine(std::string(200, 'x'));
  EXPECT_FALSE(base.WriteMessage());
  EXPECT_EQ(base.Status, MsgErrOpenFailed);
  EXPECT_EQ(base.HighestNumber(), 2);
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"2.msg"});
}

// A new message closed without being stored takes no number and leaves
// nothing in the directory.
TEST_P(MsgBaseNewFiles, ANewMessageClosedUnstoredLeavesNothing) {
  Put("2.msg", MsgSpec{}, "Body\r");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  ASSERT_TRUE(base.StartNewMessage());
  base.WriteLine("Never stored");
  ASSERT_TRUE(base.CloseMessage());
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(base.HighestNumber(), 2);
  ASSERT_TRUE(base.StartNewMessage());
  EXPECT_EQ(base.CurrentNumber(), 3);
}

// Temporary files of a run that was stopped are not messages; the next
// Open removes them, and one in the way of a file this base writes under a
// temporary name is replaced.
TEST_P(MsgBaseNewFiles, TemporaryFilesOfAStoppedRunAreRemoved) {
  Put("2.msg", MsgSpec{}, "Body\r");
  Put("2.$$$", Bytes{1, 2});
  Put("3.$$$", Bytes{3});
  Put("notes.$$$", Bytes{4});  // not a name this program makes
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  EXPECT_EQ(ListDir(Dir()), (std::vector<std::string>{"2.msg", "notes.$$$"}));
  // As if left there now: in the way of the new message's temporary name,
  // and of the copy a stored message is rewritten through.
  Put("2.$$$", Bytes{5});
  Put("3.$$$", Bytes{5});
  ASSERT_TRUE(base.StartNewMessage());
  base.WriteLine("Reply");
  ASSERT_TRUE(base.WriteMessage());
  base.CloseMessage();
  base.Current = 2;
  ASSERT_TRUE(base.OpenMessage());
  base.SetAttribute(AttrCrash, true);
  ASSERT_TRUE(base.WriteMessage());
  base.CloseMessage();
  EXPECT_EQ(GetU16(ReadFileBytes(Path("2.msg")), kAttr), 0x0002);
  // A new message without a name has nothing in its way; what is left
  // there goes at the next Open.
  std::vector<std::string> left = {"2.msg", "3.msg", "notes.$$$"};
  if (GetParam() == NewFiles::kUnnamed) left.insert(left.begin() + 1, "3.$$$");
  EXPECT_EQ(ListDir(Dir()), left);
  base.Close();
  FidoMessageBase again;
  ASSERT_TRUE(again.Open(Dir()));
  EXPECT_EQ(ListDir(Dir()), (std::vector<std::string>{"2.msg", "3.msg", "notes.$$$"}));
}

// Where a file without a name is made but cannot be linked (no /proc to
// reach it by), the message is written again under its temporary name and
// published from there, whole; later new messages go that way at once.
TEST_F(MsgBaseMessages, AnUnnamedFileThatCannotBeLinkedIsWrittenUnderAName) {
  Put("2.msg", MsgSpec{}, "Body\r");
  int unnamed_links = 0;
  std::vector<uint32_t> creating_modes;
  LinkUnnamedFileHook = [&](FileObject&, const std::string&) {
    ++unnamed_links;
    return EOPNOTSUPP;
  };
  auto real = OpenFileHook;
  OpenFileHook = [&, real](const std::string& name, uint32_t mode) {
    if ((mode & 0xFFu) == DiskFile::kCreateNew) creating_modes.push_back(mode);
    return real(name, mode);
  };
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  for (const char* body : {"First reply", "Second reply"}) {
    ASSERT_TRUE(base.StartNewMessage());
    base.SetFrom("Robot");
    base.WriteLine(body);
    ASSERT_TRUE(base.WriteMessage()) << body;
    ASSERT_TRUE(base.CloseMessage());
  }
  EXPECT_EQ(unnamed_links, 1);
  EXPECT_EQ(creating_modes, (std::vector<uint32_t>{DiskFile::kCreateNew | DiskFile::kUnnamed,
                                                   DiskFile::kCreateNew, DiskFile::kCreateNew}));
  EXPECT_EQ(ListDir(Dir()), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(TextAfterHeader(ReadFileBytes(Path("3.msg"))), std::string("First reply\r") + '\0');
  EXPECT_EQ(TextAfterHeader(ReadFileBytes(Path("4.msg"))), std::string("Second reply\r") + '\0');
}

TEST_F(MsgBaseMessages, NoNewMessageAboveTheHighestListedNumber) {
  Put("32767.MSG", MsgSpec{}, "");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  EXPECT_FALSE(base.StartNewMessage());
  EXPECT_EQ(base.Status, MsgErrOpenFailed);
  EXPECT_EQ(base.HighestNumber(), 32767);
  EXPECT_EQ(base.MessageCount(), 1);
  EXPECT_FALSE(base.MessageExists(32768));
  ExpectSafeAfterFailedStart(base);
  EXPECT_EQ(ListDir(Dir()), std::vector<std::string>{"32767.MSG"});

  // One below the limit still works.
  TempDir other;
  WriteFileBytes(other.Sub("32766.MSG"), MsgFileBytes(MsgSpec{}, ""));
  FidoMessageBase below;
  ASSERT_TRUE(below.Open(other.path()));
  EXPECT_TRUE(below.StartNewMessage());
  EXPECT_EQ(below.CurrentNumber(), 32767);
}

TEST_F(MsgBaseMessages, DeleteRemovesTheFileAndTheNumber) {
  for (const char* f : {"1.MSG", "2.msg", "3.MSG"}) Put(f, MsgSpec{}, "");
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  base.Current = 2;
  EXPECT_TRUE(base.DeleteMessage());
  EXPECT_FALSE(FileExists(Path("2.msg")));
  EXPECT_FALSE(base.MessageExists(2));
  EXPECT_EQ(base.MessageCount(), 2);
  EXPECT_EQ(Walk(base), (std::vector<int32_t>{1, 3}));
  base.Current = 3;
  EXPECT_TRUE(base.DeleteMessage());
  EXPECT_EQ(base.HighestNumber(), 3);  // not lowered
  EXPECT_FALSE(base.DeleteMessage());
  base.Current = 0;
  EXPECT_FALSE(base.DeleteMessage());
}

TEST_F(MsgBaseMessages, LastReadEntries) {
  FidoMessageBase base;
  ASSERT_TRUE(base.Open(Dir()));
  EXPECT_EQ(base.GetLastRead(0), 0);  // no file

  Put("lastread", ByteWriter().U16(11).U16(22).U16(0xBEEF).bytes());
  EXPECT_EQ(base.GetLastRead(0), 11);
  EXPECT_EQ(base.GetLastRead(2), 0xBEEF);
  EXPECT_EQ(base.GetLastRead(3), 0);  // past the end of the 6 bytes
  EXPECT_EQ(base.GetLastRead(-1), 0);

  base.SetLastRead(1, 0x12345);  // the low 16 bits
  base.SetLastRead(4, 7);        // past the end: the file grows
  Bytes b = ReadFileBytes(Path("lastread"));
  ASSERT_EQ(b.size(), 10u);
  EXPECT_EQ(GetU16(b, 0), 11);
  EXPECT_EQ(GetU16(b, 2), 0x2345);
  EXPECT_EQ(GetU16(b, 4), 0xBEEF);
  EXPECT_EQ(GetU16(b, 8), 7);
  EXPECT_EQ(base.GetLastRead(4), 7);

  // A missing file is created; an upper-case one is found.
  TempDir other;
  FidoMessageBase fresh;
  ASSERT_TRUE(fresh.Open(other.path()));
  fresh.SetLastRead(0, 3);
  EXPECT_EQ(ReadFileBytes(other.Sub("lastread")), (Bytes{3, 0}));
  fs::rename(other.Sub("lastread"), other.Sub("LASTREAD"));
  EXPECT_EQ(fresh.GetLastRead(0), 3);
}

}  // namespace
}  // namespace tolkar::test
