// Creating, opening, walking and loading Squish bases built from the
// published layout by the tests' own writer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include "msgbase/squish/squish_message_base.h"
#include "squish_fixture.h"
#include "testutil/byte_writer.h"

namespace tolkar::test {
namespace {

namespace fs = std::filesystem;

using SquishCreate = SquishTest;

// Both passes use the same directory, so the second Create runs over the files of the first and
// must still give the same header and an empty index.
TEST_F(SquishCreate, NewBaseHeaderAndEmptyIndex) {
  // The path with or without its final "." names the same files; the base
  // field holds the path without it.
  for (const std::string suffix : {"", "."}) {
    SCOPED_TRACE(suffix);
    const std::string path = Base("AREA") + suffix;
    {
      // The inner block ends the life of the base before its files are compared, so the bytes read
      // are the ones it leaves on disk.
      SquishMessageBase base;
      ASSERT_TRUE(base.Create(path));
      EXPECT_TRUE(base.Opened);
      EXPECT_EQ(base.HighestNumber(), 0);
      EXPECT_EQ(base.MessageCount(), 0);
      // With no record in the index there is nothing at or above 1, so the seek must end without a
      // current message.
      base.SeekFrom(1);
      EXPECT_FALSE(base.SeekFound());
    }
    ByteWriter expected;
    // The fields add up to the whole 256-byte header: 24 bytes before the path, 80 for the path
    // padded to its fixed width, 28 behind it and 124 zeros. The path expected is the one without
    // the final "." in both passes.
    expected.U16(256).U16(0).U32(0).U32(0).U32(0).U32(0).U32(1).Fixed(Base("AREA"), 80)
        .U32(0).U32(0).U32(0).U32(0).U32(256).U32(65535).U16(32767).U16(28).Zeros(124);
    EXPECT_EQ(ReadFileBytes(Base("AREA.SQD")), expected.bytes());
    EXPECT_TRUE(FileExists(Base("AREA.SQI")));
    EXPECT_TRUE(ReadFileBytes(Base("AREA.SQI")).empty());
    EXPECT_EQ(CheckSquishStructure(Base("AREA")), "");
    SquishMessageBase probe;
    EXPECT_TRUE(probe.Exists(Base("AREA")));
    EXPECT_TRUE(probe.Exists(Base("AREA.")));
  }
}

TEST_F(SquishCreate, MakesMissingDirectoriesAndEmptiesAnExistingBase) {
  const std::string path = dir_.Sub("one/two/ECHO");
  {
    SquishMessageBase base;
    ASSERT_TRUE(base.Create(path));
    ASSERT_TRUE(base.StartNewMessage());
    base.WriteLine("text");
    ASSERT_TRUE(base.WriteMessage());
  }
  // Proves that a frame really was stored. Without this check the size of 256 below would also
  // pass if the first base had never held a message.
  EXPECT_GT(ReadFileBytes(path + ".SQD").size(), 256u);
  SquishMessageBase again;
  ASSERT_TRUE(again.Create(path));
  // Closed before the sizes are read, so they are those of the files as the second Create left
  // them: the bare header and no index record.
  again.Close();
  EXPECT_EQ(ReadFileBytes(path + ".SQD").size(), 256u);
  EXPECT_TRUE(ReadFileBytes(path + ".SQI").empty());
}

TEST_F(SquishCreate, CreateFailsWhereNoFileCanBeMade) {
  // A directory stands where the data file would be.
  fs::create_directories(Base("ECHO.SQD"));
  SquishMessageBase base;
  EXPECT_FALSE(base.Create(Base("ECHO")));
  EXPECT_EQ(base.Status, SquishErrCreateDataFile);
  EXPECT_FALSE(base.Opened);
  EXPECT_EQ(base.BasePath, "");

  // The same object is used again after a failed Create. Here the data file's name is free and
  // only the index file's is taken, so the status must name the index.
  fs::create_directories(Base("NEXT.SQI"));
  EXPECT_FALSE(base.Create(Base("NEXT")));
  EXPECT_EQ(base.Status, SquishErrCreateIndexFile);
  EXPECT_EQ(base.BasePath, "");
}

using SquishOpen = SquishTest;

TEST_F(SquishOpen, FailuresNameTheirFile) {
  struct Case {
    const char* name;
    // Gets the base path without an extension and makes whatever files the row needs, so each row
    // decides which of the two exist and in what state.
    std::function<void(const std::string&)> make;
    int32_t status;
  } cases[] = {
      {"nothing", [](const std::string&) {}, SquishErrNoDataFile},
      {"data file only",
       [](const std::string& b) { WriteFileBytes(b + ".SQD", Bytes(256, 0)); },
       SquishErrNoIndexFile},
      {"index file only", [](const std::string& b) { WriteFileBytes(b + ".SQI", {}); },
       SquishErrNoDataFile},
      {"data file shorter than its header",
       [](const std::string& b) {
         // At 100 bytes the file exists but cannot hold the 256-byte header, which counts as a
         // failure to open and not as a missing file.
         WriteFileBytes(b + ".SQD", Bytes(100, 0));
         WriteFileBytes(b + ".SQI", {});
       },
       SquishErrOpenDataFile},
      {"data file is a directory",
       [](const std::string& b) {
         fs::create_directories(b + ".SQD");
         WriteFileBytes(b + ".SQI", {});
       },
       SquishErrOpenDataFile},
      {"index file is a directory",
       [](const std::string& b) {
         // The data file has the full header length, so the directory in place of the index is the
         // obstacle that Open has to report.
         WriteFileBytes(b + ".SQD", Bytes(256, 0));
         fs::create_directories(b + ".SQI");
       },
       SquishErrOpenIndexFile},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each row its own name, B0 to B5, because all rows share one directory and must not
    // find the files of an earlier one.
    const std::string base_path = Base("B" + std::to_string(n++));
    c.make(base_path);
    SquishMessageBase base;
    EXPECT_FALSE(base.Open(base_path));
    EXPECT_EQ(base.Status, c.status);
    EXPECT_FALSE(base.Opened);
    // The empty path is expected where a file is present but cannot be opened; the rows with a
    // missing file make no demand on BasePath.
    if (c.status == SquishErrOpenDataFile || c.status == SquishErrOpenIndexFile) {
      EXPECT_EQ(base.BasePath, "");
    }
  }
}

TEST_F(SquishOpen, FilesAreFoundWithoutRegardToCase) {
  SquishFixture fx;
  SqFixtureMessage m;
  m.control = SqControlInfo({"MSGID: 2:5020/9 12345678"});
  m.body = "Hello\r";
  fx.AddMessage(m);
  fx.Finish();
  // The files are written in small letters while every call below asks for ECHO, so a plain
  // comparison of names would not find them.
  fx.WriteFiles(Base("echo.sqd"), Base("echo.sqi"));

  SquishMessageBase base;
  ASSERT_TRUE(base.Exists(Base("ECHO")));
  ASSERT_TRUE(base.Open(Base("ECHO")));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(TextOf(base), "\x01MSGID: 2:5020/9 12345678\rHello\r");

  // A lastread file made beside them takes their case.
  base.SetLastRead(0, 1);
  // The message and the base are closed before the directory is listed, so the list shows what
  // stays behind after use.
  base.CloseMessage();
  base.Close();
  EXPECT_TRUE(FileExists(Base("echo.sql")));
  EXPECT_FALSE(FileExists(Base("ECHO.SQL")));
  // The exact list also rules out a second set of files in capitals beside the first.
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"echo.sqd", "echo.sqi", "echo.sql"}));

  // Creating over them empties those files rather than making new ones,
  // and a missing one is made in their case.
  fs::remove(Base("echo.sqi"));
  SquishMessageBase again;
  ASSERT_TRUE(again.Create(Base("ECHO")));
  again.Close();
  EXPECT_EQ(ReadFileBytes(Base("echo.sqd")).size(), 256u);
  // echo.sql is still listed: Create empties the data and index files but does not remove the
  // lastread file.
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"echo.sqd", "echo.sqi", "echo.sql"}));
}

// Blank index records (offset 0, umsgid and hash 0xFFFFFFFF) are holes:
// the walk passes them, they are no message and give no number, and a new
// message's record goes behind the last record in use, over the first blank
// behind it where there is one, never into a hole in the middle. A record
// with a number that names no frame stays a damaged message. Open leaves
// SquishNoteIndexDisagrees in Status where the header's counts disagree
// with the index, 0 where they agree (holes at the end included).
TEST_F(SquishOpen, BlankRecordsAreHoles) {
  constexpr uint32_t B = kSqBlankUmsgid;
  struct Case {
    const char* name;
    std::vector<uint32_t> records;  // unique numbers in index order; B blank
    // Both go into the header as given. num_msg agrees with the index when it equals the count of
    // records up to the last one in use: {1, B, 2, 3} reaches to 4, so a num_msg of 3 disagrees
    // although three messages exist.
    uint32_t num_msg, uid;
    // One less than uid in each row, so it comes from the header and not from the index: {1, 2, 3,
    // B} with uid 5 gives 4, the number of the deleted message, which is thus not given out again.
    int32_t highest;
    int32_t status;
    size_t new_position;  // where the new message's record goes
    // One more than new_position in each row, since the count takes in holes in the middle: after
    // {1, B, 2, 3} the new record is at position 4 and num_msg becomes 5 for four messages.
    uint32_t new_num_msg;
    // The default 0 matches no row's records, so the other rows keep all their offsets.
    uint32_t without_frame = 0;  // a number whose record names no frame (offset 0)
  } cases[] = {
      {"a message deleted at the end", {1, 2, 3, B}, 3, 5, 4, 0, 3, 4},
      {"blank records ahead of use", {1, 2, B, B, B}, 2, 3, 2, 0, 2, 3},
      {"only blank records", {B, B}, 0, 7, 6, 0, 0, 1},
      {"a blank record in the middle", {1, B, 2, 3}, 3, 4, 3, SquishNoteIndexDisagrees, 4, 5},
      {"a blank record first", {B, 1, 2}, 2, 3, 2, SquishNoteIndexDisagrees, 3, 4},
      {"num_msg counting the blank record", {1, 2, B}, 3, 3, 2, SquishNoteIndexDisagrees, 2, 3},
      {"a number naming no frame", {1, 2, 3, B}, 3, 5, 4, 0, 3, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SquishFixture fx;
    std::vector<int32_t> walk;
    for (uint32_t n : c.records) {
      // A blank gets no message in the fixture. The holes are put in below, when the index is
      // built again in the row's order.
      if (n == B) continue;
      walk.push_back(static_cast<int32_t>(n));
      SqFixtureMessage m;
      m.umsgid = n;
      m.body = "Message " + std::to_string(n) + "\r";
      fx.AddMessage(m);
    }
    fx.Finish();
    std::vector<SqIndexRecord> index;
    size_t next_message = 0;
    for (uint32_t n : c.records) {
      // Takes the fixture's records in turn and puts blanks between them: {1, B, 2, 3} becomes
      // index[0], blank, index[1], index[2].
      index.push_back(n == B ? kSqBlankRecord : fx.index[next_message++]);
      // Only the offset is cleared. The number stays, so the record is no hole: it is still walked
      // and counted, and only loading it fails.
      if (n == c.without_frame) index.back().ofs = 0;
    }
    fx.index = index;
    fx.header.num_msg = fx.header.high_msg = c.num_msg;
    fx.header.uid = c.uid;
    fx.Write(dir.Sub("B"));

    SquishMessageBase base;
    // Open succeeds in every row. SquishNoteIndexDisagrees is a note left in Status, so a caller
    // must not take a Status other than 0 after Open for a failure.
    ASSERT_TRUE(base.Open(dir.Sub("B")));
    EXPECT_EQ(base.Status, c.status);
    EXPECT_EQ(base.HighestNumber(), c.highest);
    // Counts the records that carry a number, not the header's num_msg: {1, 2, B} with num_msg 3
    // still gives 2.
    EXPECT_EQ(base.MessageCount(), static_cast<int32_t>(walk.size()));
    std::vector<int32_t> seen;
    for (base.SeekFrom(1); base.SeekFound(); base.SeekNext()) {
      const int32_t n = base.CurrentNumber();
      seen.push_back(n);
      if (static_cast<uint32_t>(n) == c.without_frame) {
        EXPECT_FALSE(base.OpenMessage());
        EXPECT_EQ(base.Status, SquishErrFrameIo);
      } else {
        ASSERT_TRUE(base.OpenMessage()) << n;
        EXPECT_EQ(TextOf(base), "Message " + std::to_string(n) + "\r");
      }
    }
    EXPECT_EQ(seen, walk);

    ASSERT_TRUE(base.StartNewMessage());
    // The number is known as soon as the message is started, before anything is written.
    EXPECT_EQ(base.CurrentNumber(), c.highest + 1);
    base.WriteLine("new");
    ASSERT_TRUE(base.WriteMessage());
    base.CloseMessage();
    base.Close();
    const SquishImage img = SquishImage::Load(dir.Sub("B"));
    // Stops the test before the next line could read behind the end of the index.
    ASSERT_GT(img.index.size(), c.new_position);
    EXPECT_EQ(img.index[c.new_position].umsgid, static_cast<uint32_t>(c.highest + 1));
    EXPECT_EQ(img.header.num_msg, c.new_num_msg);
    // uid is the number for the next message, so it moves one past the one just used: with uid 5
    // the new message is 5 and uid becomes 6.
    EXPECT_EQ(img.header.uid, static_cast<uint32_t>(c.highest + 2));
    // Every other record is as it was.
    EXPECT_EQ(img.index.size(), std::max(index.size(), c.new_position + 1));
    for (size_t i = 0; i < index.size(); ++i) {
      // Where the new record was appended instead of put over a blank, as at position 4 of {1, B,
      // 2, 3}, this never applies and all the old records are compared.
      if (i == c.new_position) continue;
      EXPECT_EQ(img.index[i].ofs, index[i].ofs) << i;
      EXPECT_EQ(img.index[i].umsgid, index[i].umsgid) << i;
      EXPECT_EQ(img.index[i].hash, index[i].hash) << i;
    }
  }
}

// A base whose index holds the unique numbers 3, 7 and 9.
class SquishWalk : public SquishTest {
 protected:
  void SetUp() override {
    // Runs first because it installs the file hooks and the fixed clock that the code under test
    // works with.
    SquishTest::SetUp();
    for (uint32_t id : {3u, 7u, 9u}) {
      SqFixtureMessage m;
      m.umsgid = id;
      m.body = "Message " + std::to_string(id) + "\r";
      fx_.AddMessage(m);
    }
    fx_.Finish();
  }
  // Kept apart from SetUp so that a test can change the records in fx_ before they are written and
  // opened.
  void OpenBase() {
    fx_.Write(Base());
    ASSERT_TRUE(base_.Open(Base()));
  }
  SquishFixture fx_;
  SquishMessageBase base_;
};

TEST_F(SquishWalk, SeeksByUniqueNumber) {
  OpenBase();
  EXPECT_EQ(base_.HighestNumber(), 9);
  EXPECT_EQ(base_.MessageCount(), 3);
  base_.SeekFrom(1);
  EXPECT_EQ(base_.CurrentNumber(), 3);
  // SeekFrom stops at the first number not below the one asked for: 1 gives 3, 8 gives 9, and 10
  // finds nothing.
  base_.SeekFrom(8);
  EXPECT_EQ(base_.CurrentNumber(), 9);
  base_.SeekFrom(10);
  EXPECT_FALSE(base_.SeekFound());
  EXPECT_TRUE(base_.MessageExists(7));
  // MessageExists wants the exact number, unlike SeekFrom, which would go on from 8 to 9.
  EXPECT_FALSE(base_.MessageExists(8));
  EXPECT_FALSE(base_.MessageExists(0));

  base_.SeekFrom(1);
  std::vector<int32_t> seen;
  for (; base_.SeekFound(); base_.SeekNext()) seen.push_back(base_.CurrentNumber());
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 7, 9}));

  base_.SeekFrom(1);
  // Stepping back from the first record leaves no current message, which CurrentNumber reports as
  // 0.
  base_.SeekPrior();
  EXPECT_EQ(base_.CurrentNumber(), 0);
  base_.SeekFrom(9);
  base_.SeekPrior();
  EXPECT_EQ(base_.CurrentNumber(), 7);
}

TEST_F(SquishWalk, PositionsAreIndexOffsets) {
  OpenBase();
  base_.SeekFrom(7);
  const int32_t pos = base_.GetPosition();
  // Index records are 12 bytes long, so message 7, the second record, is at offset 12 and message
  // 9 at 24. The index ends at 36, far short of the 1200 tried below.
  EXPECT_EQ(pos, 12);
  base_.SeekFrom(1);
  base_.SetPosition(pos);
  EXPECT_EQ(base_.CurrentNumber(), 7);
  ASSERT_TRUE(base_.OpenMessage());
  EXPECT_EQ(TextOf(base_), "Message 7\r");
  base_.CloseMessage();

  // No record there: no current message, and later reads still work.
  base_.SetPosition(1200);
  EXPECT_EQ(base_.CurrentNumber(), 0);
  base_.SetPosition(24);
  EXPECT_EQ(base_.CurrentNumber(), 9);
}

TEST_F(SquishWalk, RecordsWithoutANumberAndAPartialRecordArePassedOver) {
  // The middle record loses its number but keeps its offset, so message 7 is no longer reached by
  // a walk although its frame is intact.
  fx_.index[1].umsgid = 0;
  fx_.Write(Base());
  Bytes index = ReadFileBytes(Base("ECHO.SQI"));
  // Five bytes are less than one 12-byte record. They make the index 41 bytes long and must not be
  // read as a fourth message.
  index.insert(index.end(), {1, 2, 3, 4, 5});
  WriteFileBytes(Base("ECHO.SQI"), index);
  ASSERT_TRUE(base_.Open(Base()));
  base_.SeekFrom(1);
  std::vector<int32_t> seen;
  for (; base_.SeekFound(); base_.SeekNext()) seen.push_back(base_.CurrentNumber());
  EXPECT_EQ(seen, (std::vector<int32_t>{3, 9}));
  base_.SeekFrom(9);
  // The walk backwards has to pass the record without a number as well: from 9 it goes to 3.
  base_.SeekPrior();
  EXPECT_EQ(base_.CurrentNumber(), 3);
}

using SquishRead = SquishTest;

TEST_F(SquishRead, LoadsHeaderControlLinesAndBody) {
  SquishFixture fx;
  SqFixtureMessage m;
  m.from = "John Smith";
  m.to = "Sysop";
  m.subj = "Question";
  m.attr = 0x20000 | 0x2 | 0x100;
  m.orig[0] = 1;  // the stored address is not what the message reports
  m.control = SqControlInfo({"MSGID: 2:5020/9 12345678", "PID: X"});
  m.body = "Hello\rWorld\r";
  // Date and time are in the packed DOS form. 0x2665 holds 19 years after 1980, month 3 and day 5;
  // 0x3884 holds hour 7, minute 4 and 4 units of two seconds, which gives 07:04:08.
  m.written_date = 0x2665;
  m.written_time = 0x3884;
  fx.AddMessage(m);
  fx.Finish();
  fx.Write(Base());

  SquishMessageBase base;
  ASSERT_TRUE(base.Open(Base()));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_EQ(base.GetFrom(), "John Smith");
  EXPECT_EQ(base.GetTo(), "Sysop");
  EXPECT_EQ(base.GetSubject(), "Question");
  EXPECT_TRUE(base.HasAttribute(AttrCrash));
  EXPECT_TRUE(base.HasAttribute(AttrLocal));
  EXPECT_FALSE(base.HasAttribute(AttrPrivate));
  EXPECT_EQ(TextOf(base), "\x01MSGID: 2:5020/9 12345678\r\x01PID: X\rHello\rWorld\r");
  // Filled with sevens so that a part GetAddresses leaves alone would show. The test sets no
  // destination, and all four of its parts must come back as 0.
  FidoAddress orig{7, 7, 7, 7}, dest{7, 7, 7, 7};
  base.GetAddresses(orig, dest);
  EXPECT_EQ(orig, (FidoAddress{2, 5020, 9, 0}));
  EXPECT_EQ(dest, (FidoAddress{0, 0, 0, 0}));
  MsgDateTime when;
  // The packed time has no hundredths, so GetDateWritten leaves this field as the caller set it
  // and 33 is expected back.
  when.Hundredths = 33;
  base.GetDateWritten(when);
  EXPECT_EQ(when, (MsgDateTime{7, 4, 8, 33, 5, 3, 1999}));

  // Called while the whole message is still open. It replaces the text with the control lines
  // alone, without the body.
  ASSERT_TRUE(base.OpenMessageHeader());
  EXPECT_EQ(TextOf(base), "\x01MSGID: 2:5020/9 12345678\r\x01PID: X\r");
  EXPECT_TRUE(base.CloseMessage());
  // The first CloseMessage had a message to close; the second has none and says so by returning
  // false.
  EXPECT_FALSE(base.CloseMessage());
}

// The header's orig and dest are where the addresses start; control lines
// override what they name (a netmail without INTL or MSGID still has both).
TEST_F(SquishRead, AddressesStartFromTheHeader) {
  SquishFixture fx;
  SqFixtureMessage m;
  m.orig[0] = 2;
  m.orig[1] = 5020;
  m.orig[2] = 2;
  m.dest[0] = 2;
  m.dest[1] = 5020;
  m.dest[2] = 1;
  // TOPT names only the destination's point. The header's 2:5020/1 becomes 2:5020/1.3, while the
  // origin keeps point 0.
  m.control = SqControlInfo({"TOPT 3"});
  m.body = "Hello\r";
  fx.AddMessage(m);
  fx.Finish();
  fx.Write(Base());
  SquishMessageBase base;
  ASSERT_TRUE(base.Open(Base()));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessage());
  FidoAddress orig, dest;
  base.GetOrigAddress(orig);
  base.GetDestAddress(dest);
  EXPECT_EQ(orig, (FidoAddress{2, 5020, 2, 0}));
  EXPECT_EQ(dest, (FidoAddress{2, 5020, 1, 3}));
}

TEST_F(SquishRead, UnmappedAttributesAnswerFalse) {
  SquishFixture fx;
  SqFixtureMessage m;
  // With every bit set, an answer of false can only mean that the attribute has no counterpart
  // here, not that its bit is clear.
  m.attr = 0xFFFFFFFF;
  fx.AddMessage(m);
  fx.Finish();
  fx.Write(Base());
  SquishMessageBase base;
  ASSERT_TRUE(base.Open(Base()));
  base.SeekFrom(1);
  ASSERT_TRUE(base.OpenMessage());
  EXPECT_FALSE(base.HasAttribute(AttrIsReturnReceipt));
  EXPECT_FALSE(base.HasAttribute(AttrFileUpdateRequest));
  EXPECT_TRUE(base.HasAttribute(AttrScanned));
  EXPECT_FALSE(base.HasAttribute(0x18000));
}

TEST_F(SquishRead, ControlInformationBecomesControlLines) {
  // Longer than the loader takes for one control line. Of the line, 16383 bytes stay, the \x01 and
  // 16382 letters, then the \r follows and the body is untouched.
  const std::string long_line(20000, 'L');
  struct Case {
    const char* name;
    // The control area exactly as stored. Rows with NULs inside give the length explicitly, since
    // a string built from a plain literal would end at the first NUL; "\x01" stands apart from "A"
    // and "B" because the escape would take them in as hex digits.
    std::string control;
    std::string body;
    // Tells the fixture whether to store a closing NUL behind the body.
    bool body_nul;
    std::string text;
  } cases[] = {
      {"two lines", SqControlInfo({"MSGID: 1:2/3 12345678", "PID: X"}), "B\r", true,
       "\x01MSGID: 1:2/3 12345678\r\x01PID: X\rB\r"},
      // Holding no line, it yields no line: a rewrite adds no blank line.
      {"a single NUL", std::string(1, '\0'), "Body\r", true, "Body\r"},
      {"NUL bytes only", std::string(3, '\0'), "Body\r", true, "Body\r"},
      {"nothing, body a NUL", "", "", true, ""},
      {"NULs between lines", std::string("\x01" "A\0\0\x01" "B\0", 7), "", true,
       "\x01" "A\r\x01" "B\r"},
      {"bytes before the first line", std::string("abc\x01MSGID: x\0", 13), "", true,
       "abc\r\x01MSGID: x\r"},
      // Only a closing NUL is dropped: a body stored without one keeps its
      // last byte.
      {"body without its NUL", SqControlInfo({"A"}), "Body", false, "\x01" "A\rBody"},
      {"body of NULs", "", std::string(2, '\0'), true, std::string(2, '\0')},
      {"over-long line is cut", "\x01" + long_line + std::string(1, '\0'), "B\r", true,
       "\x01" + long_line.substr(0, 16382) + "\rB\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SquishFixture fx;
    SqFixtureMessage m;
    m.control = c.control;
    m.body = c.body;
    m.body_nul = c.body_nul;
    fx.AddMessage(m);
    fx.Finish();
    fx.Write(dir.Sub("B"));
    SquishMessageBase base;
    ASSERT_TRUE(base.Open(dir.Sub("B")));
    base.SeekFrom(1);
    ASSERT_TRUE(base.OpenMessage());
    EXPECT_EQ(TextOf(base), c.text);
  }
}

TEST_F(SquishRead, FramesThatDoNotFitAreRefused) {
  struct Case {
    const char* name;
    std::function<void(SquishFixture&)> damage;
    // SquishErrFrameIo is for an offset where no whole frame header can be read as part of a frame
    // area; SquishErrBadFrame is for a header that was read but whose contents do not fit.
    int32_t status;
  } cases[] = {
      {"free frame", [](SquishFixture& f) { f.frames[0].header.frame_type = 1; },
       SquishErrBadFrame},
      {"wrong id", [](SquishFixture& f) { f.frames[0].header.id = 0x12345678; },
       SquishErrBadFrame},
      {"clen too long", [](SquishFixture& f) { f.frames[0].header.clen = 65521; },
       SquishErrBadFrame},
      {"clen past msg_length",
       [](SquishFixture& f) { f.frames[0].header.clen = f.frames[0].header.msg_length; },
       SquishErrBadFrame},
      {"msg_length past frame_length",
       [](SquishFixture& f) { f.frames[0].header.msg_length = f.frames[0].header.frame_length + 1; },
       SquishErrBadFrame},
      {"frame_length past the file",
       [](SquishFixture& f) {
         // Both lengths are raised together, so msg_length still does not exceed frame_length and
         // the end of the file is the only limit crossed.
         f.frames[0].header.frame_length = 0x7FFFFFF0;
         f.frames[0].header.msg_length = 0x7FFFFFF0;
       },
       SquishErrBadFrame},
      {"offset 0", [](SquishFixture& f) { f.index[0].ofs = 0; }, SquishErrFrameIo},
      {"offset in the base header", [](SquishFixture& f) { f.index[0].ofs = 100; },
       SquishErrFrameIo},
      {"offset past the file", [](SquishFixture& f) { f.index[0].ofs = 0x40000000; },
       SquishErrFrameIo},
      {"header cut by the end of the file",
       [](SquishFixture& f) { f.index[0].ofs = f.header.end_frame - 10; }, SquishErrFrameIo},
      {"offset inside a frame", [](SquishFixture& f) { f.index[0].ofs += 40; },
       SquishErrBadFrame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SquishFixture fx;
    SqFixtureMessage m;
    m.control = SqControlInfo({"MSGID: 2:5020/9 11111111"});
    m.body = std::string(100, 'x') + "\r";
    fx.AddMessage(m);
    m.control = SqControlInfo({"MSGID: 2:5020/9 22222222"});
    m.body = "Second\r";
    fx.AddMessage(m);
    fx.Finish();
    // Applied after Finish and before Write, so the damage lands on finished frames and records
    // and is not computed over. It touches only the first message.
    c.damage(fx);
    fx.Write(dir.Sub("B"));

    SquishMessageBase base;
    ASSERT_TRUE(base.Open(dir.Sub("B")));
    // The intact message is loaded first, so that the refused load has something open that it must
    // close.
    base.SeekFrom(2);
    ASSERT_TRUE(base.OpenMessage());
    base.SeekFrom(1);
    EXPECT_FALSE(base.OpenMessage());
    EXPECT_EQ(base.Status, c.status);
    // The message loaded before is closed and no text is left.
    EXPECT_EQ(base.GetText(), nullptr);
    EXPECT_FALSE(base.OpenMessageHeader());
    EXPECT_EQ(base.Status, c.status);
    // The other message still loads.
    base.SeekNext();
    // A refused load does not disturb the position in the index: the step to the next record works
    // as usual.
    ASSERT_TRUE(base.OpenMessage());
    EXPECT_EQ(TextOf(base), "\x01MSGID: 2:5020/9 22222222\rSecond\r");
  }
}

TEST_F(SquishRead, DamageChecksDoNotDependOnTheOrderOfTheIndex) {
  // The frames the index names are looked up in the index itself while its
  // offsets rise, otherwise in a sorted copy (in memory, or beyond a bound
  // in a temporary file). Each must find a frame inside another frame's
  // area, and keep a new frame off a place an index record names behind
  // the end of the data file.
  struct Case {
    const char* name;
    bool reverse_index;
    // The index has five records, so a bound of 1000 is not reached and a bound of 1 is passed.
    size_t memory_bound;
    SquishFrameSet::Form form;
  } cases[] = {
      {"offsets rising", false, 1000, SquishFrameSet::Form::kIndex},
      {"offsets falling", true, 1000, SquishFrameSet::Form::kMemory},
      {"offsets falling, beyond the bound", true, 1, SquishFrameSet::Form::kFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SquishFixture fx;
    for (int i = 1; i <= 4; ++i) {
      SqFixtureMessage m;
      m.body = "Message " + std::to_string(i) + "\r";
      fx.AddMessage(m);
    }
    fx.Finish();
    // Message 2's frame claims message 3's as well.
    fx.frames[1].header.frame_length += 28 + fx.frames[2].header.frame_length;
    // A record beyond the messages points 10 bytes behind the data file.
    const uint32_t end = fx.header.end_frame;
    SqIndexRecord stray;
    stray.ofs = end + 10;
    stray.umsgid = 5;
    fx.index.push_back(stray);
    // Reversed, the stray record comes first and message 1 last, so the offsets fall all the way
    // through.
    if (c.reverse_index) std::reverse(fx.index.begin(), fx.index.end());
    fx.Write(dir.Sub("B"));

    SquishMessageBase base;
    base.SetFrameMemoryBound(c.memory_bound);
    ASSERT_TRUE(base.Open(dir.Sub("B")));
    EXPECT_EQ(base.KnownFrames().form(), c.form);
    // Goes by position and not by number, so every record is reached whichever way the index runs.
    for (int32_t pos = 0; pos < 5 * 12; pos += 12) {
      base.SetPosition(pos);
      const int32_t n = base.CurrentNumber();
      SCOPED_TRACE(n);
      const bool loads = base.OpenMessage();
      // Only the frame that reaches over another is refused. Message 3, which lies inside it,
      // still loads.
      if (n == 2) {
        EXPECT_FALSE(loads);
        EXPECT_EQ(base.Status, SquishErrBadFrame);
      } else if (n == 5) {
        EXPECT_FALSE(loads);
        EXPECT_EQ(base.Status, SquishErrFrameIo);
      } else {
        ASSERT_TRUE(loads);
        EXPECT_EQ(TextOf(base), "Message " + std::to_string(n) + "\r");
      }
    }
    // A new message goes behind the place the stray record names.
    ASSERT_TRUE(base.StartNewMessage());
    base.WriteLine("new");
    ASSERT_TRUE(base.WriteMessage());
    base.Close();
    const SquishImage img = SquishImage::Load(dir.Sub("B"));
    ASSERT_EQ(img.index.size(), 6u);
    // The stray record names end + 10, so the new frame starts one byte behind that, at end + 11.
    // At the end of the data file it would have had the stray offset inside its own area.
    EXPECT_EQ(img.index[5].ofs, end + 11);
    SqMessage stored;
    // The new message is 6, one above the stray record's 5, although no message 5 can be loaded.
    ASSERT_TRUE(img.MessageById(6, stored));
    EXPECT_EQ(stored.body, std::string("new\r") + '\0');
  }
}

TEST_F(SquishRead, LastReadEntries) {
  SquishFixture fx;
  fx.Finish();
  fx.Write(Base());
  SquishMessageBase base;
  ASSERT_TRUE(base.Open(Base()));
  EXPECT_EQ(base.GetLastRead(0), 0);  // no lastread file
  // The file is made while the base is open, and the next call already sees it. Each entry is four
  // bytes, lowest byte first.
  WriteFileBytes(Base("ECHO.SQL"), {7, 0, 0, 0});
  EXPECT_EQ(base.GetLastRead(0), 7);
  // An entry behind the end of the file reads as 0, and so does a negative one.
  EXPECT_EQ(base.GetLastRead(1), 0);
  EXPECT_EQ(base.GetLastRead(-1), 0);

  base.SetLastRead(2, 0x01020304);
  // Entry 2 starts at byte 8, so the file grows from 4 to 12 bytes, and the skipped entry 1 is
  // filled with zeros.
  EXPECT_EQ(ReadFileBytes(Base("ECHO.SQL")), (Bytes{7, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1}));
  EXPECT_EQ(base.GetLastRead(2), 0x01020304);
  base.SetLastRead(0, 9);
  EXPECT_EQ(base.GetLastRead(0), 9);
  // Writing entry 0 again changes its own four bytes and leaves the later entries alone.
  EXPECT_EQ(base.GetLastRead(2), 0x01020304);
}

TEST_F(SquishRead, ALastReadFileIsMadeWhenMissing) {
  SquishMessageBase base;
  ASSERT_TRUE(base.Create(Base()));
  base.SetLastRead(1, 5);
  // The file is read while the base is still open, so the entry must be on disk as soon as
  // SetLastRead returns. Entry 0, never set, is written as zeros.
  EXPECT_EQ(ReadFileBytes(Base("ECHO.SQL")), (Bytes{0, 0, 0, 0, 5, 0, 0, 0}));
}

}  // namespace
}  // namespace tolkar::test
