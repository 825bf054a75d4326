// Whole runs of the built tolkar binary on Squish bases made by the tests'
// own layout writer: selection, marking, replies, idempotence, damaged
// frames, and the files left behind.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/version.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"
#include "testutil/squish_layout.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

// Which line a reply gets is random, so the tests can check just that it is one of these three.
const char kAnswers[] = "First answer\r\nSecond answer\r\nThird answer\r\n";

// The specifier is a format letter followed by the base path, as in SMAIL/ECHO. The names end in *
// where any rest may follow: Sysop* takes in "Sysop Mike", and the twit line keeps out "Spam Bot"
// although it writes to Tolkar.
std::string Config(const std::string& specifier) {
  return "; answerer test configuration\r\n"
         "@base " + specifier + "\r\n"
         "@to Tolkar\r\n"
         "@to Sysop*\r\n"
         "@twit Spam*\r\n"
         "@from 2:5020/1,Answering Machine\r\n"
         "@subj Re: your message\r\n"
         "@data answers.txt\r\n"
         "Hello @firstname!\r\n"
         "\r\n"
         "@rnd\r\n";
}

// The caller picks the unique number, so a test can leave gaps. Adding 0x2 to attr makes a message
// look answered already.
SqFixtureMessage Msg(uint32_t id, const std::string& from, const std::string& to,
                     const std::vector<std::string>& control, const std::string& body,
                     uint32_t attr = 0x20000) {
  SqFixtureMessage m;
  m.umsgid = id;
  m.from = from;
  m.to = to;
  m.subj = "Question";
  m.attr = attr;
  m.control = SqControlInfo(control);
  m.body = body;
  return m;
}

// Splits a stored body (its NUL included) into lines.
std::vector<std::string> Lines(std::string body) {
  if (!body.empty() && body.back() == '\0') body.pop_back();
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    // A line ends at its CR, so "a\r\rb" gives "a", "" and "b", and an empty line in a reply can
    // be checked.
    if (body[i] == '\r') {
      lines.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  // Text behind the last CR counts as a line, but a body that ends in CR gets no empty line added:
  // "Hi\r" is one line.
  if (start < body.size()) lines.push_back(body.substr(start));
  return lines;
}

// GoogleTest builds a new fixture object for every test, so each one has a directory and bases of
// its own.
class SquishRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.Sub("mail").c_str(), 0755), 0);
    WriteFileText(dir_.Sub("answers.txt"), kAnswers);
  }
  // The configuration is written anew for each run, so one test can try several specifiers. The
  // names in it are relative to the directory handed to the binary.
  RunResult Run(const std::string& specifier) {
    WriteFileText(dir_.Sub("answer.cfg"), Config(specifier));
    return RunTolkarBinary({"answer.cfg"}, dir_.path());
  }
  TempDir dir_;
};

// Selection is reported for the whole base before the first answer is written. Three messages are
// encountered but two answered, because Jane Doe's has no MSGID to reply to. The twit, the marked
// message and the one to somebody else leave no trace here.
const std::string kMixedRunOutput =
    kBanner +
    "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
    "> encountered message from \"Jane Doe\" to \"Sysop Mike\"\r\n"
    "? kludge MSGID is absent.\r\n"
    "> encountered message from \"Jean Paul Sartre\" to \"TOLKAR\"\r\n"
    "\r\nAnswering to 2 message(s).\r\n\r\n"
    "> answering to message from \"John Smith\"\r\n"
    "> answering to message from \"Jean Paul Sartre\"\r\n" +
    kFarewell;

TEST_F(SquishRunTest, SelectsMarksAndAnswersOnce) {
  // Files in lower case, named in capitals by the specifier.
  SquishFixture fx("mail/echo");
  fx.AddMessage(Msg(1, "John Smith", "Tolkar", {"MSGID: 2:5020/2 0badcafe"}, "Hello Tolkar\r"));
  fx.AddMessage(Msg(2, "Spam Bot", "Tolkar", {"MSGID: 2:5020/9 11111111"}, "Buy now\r"));
  // It matches @to but has the crash bit, the mark a run leaves, so it must be passed over.
  fx.AddMessage(Msg(3, "Old Friend", "Tolkar", {"MSGID: 2:5020/3 22222222"}, "Again\r",
                    0x20000 | 0x2));
  fx.AddMessage(Msg(4, "Jane Doe", "Sysop Mike", {}, "No control lines here\r"));
  fx.AddMessage(Msg(5, "Ann", "Somebody Else", {"MSGID: 2:5020/4 33333333"}, "Hi\r"));
  // 6 is missing: a gap.
  fx.AddMessage(Msg(7, "Jean Paul Sartre", "TOLKAR",
                    {"MSGID: 2:5020/3.4 12345678", "TZUTC: 0100"}, "Bonjour\r"));
  fx.Finish();
  fx.WriteFiles(dir_.Sub("mail/echo.sqd"), dir_.Sub("mail/echo.sqi"));
  const std::string base = dir_.Sub("mail/echo");
  auto load = [&] { return SquishImage::LoadFiles(base + ".sqd", base + ".sqi"); };
  const SquishImage before = load();

  const RunResult first = Run("SMAIL/ECHO");
  EXPECT_EQ(first.out, kMixedRunOutput);
  EXPECT_EQ(first.exit_code, 0);
  // Finding the files by another case must not create a second pair in capitals, and no extra file
  // may stay behind.
  EXPECT_EQ(ListDir(dir_.Sub("mail")), (std::vector<std::string>{"echo.sqd", "echo.sqi"}));

  const SquishImage after = load();
  EXPECT_EQ(CheckSquishStructure(after), "");
  // Six stored messages and two replies; the missing number 6 takes no index record.
  ASSERT_EQ(after.index.size(), 8u);
  // Marked in place: same frame, crash bit added, text unchanged; the
  // message without control lines gains no blank line.
  for (size_t i : {0, 3, 5}) {
    // Positions 0, 3 and 5 hold messages 1, 4 and 7. Message 4 is marked without being answered,
    // so the next run does not report it again.
    SCOPED_TRACE(i);
    SqMessage was, is;
    ASSERT_TRUE(before.Message(before.index[i].ofs, was));
    ASSERT_TRUE(after.Message(after.index[i].ofs, is));
    EXPECT_EQ(after.index[i].ofs, before.index[i].ofs);
    EXPECT_EQ(is.attr, was.attr | 0x2);
    EXPECT_EQ(is.control, was.control);
    EXPECT_EQ(is.body, was.body);
  }
  // The others are byte for byte as they were.
  for (size_t i : {1, 2, 4}) {
    SCOPED_TRACE(i);
    const uint32_t at = before.index[i].ofs;
    SqFrameHeader f;
    ASSERT_TRUE(before.Frame(at, f));
    // The frame header with its links is compared too. That holds because message 7, the old tail
    // whose link now leads to the first reply, is not in this group.
    EXPECT_TRUE(std::equal(before.data.begin() + at, before.data.begin() + at + 28 + f.frame_length,
                           after.data.begin() + at));
  }

  // Two replies with the next unique numbers, after the last frame.
  struct {
    uint32_t id;
    const char* to;
    const char* reply;
    const char* hello;
  } replies[] = {
      {8, "John Smith", "\x01REPLY: 2:5020/2 0badcafe", "Hello John!"},
      {9, "Jean Paul Sartre", "\x01REPLY: 2:5020/3.4 12345678", "Hello Jean!"},
  };
  // Numbers go on from the highest in use, 7, so the replies are 8 and 9 and the next is 10.
  // num_msg counts records and stays at 8.
  EXPECT_EQ(after.header.uid, 10u);
  EXPECT_EQ(after.header.num_msg, 8u);
  for (const auto& r : replies) {
    SCOPED_TRACE(r.id);
    SqMessage m;
    ASSERT_TRUE(after.MessageById(r.id, m));
    EXPECT_GE(m.offset, before.header.end_frame);
    EXPECT_EQ(m.from, "Answering Machine");
    EXPECT_EQ(m.to, r.to);
    EXPECT_EQ(m.subj, "Re: your message");
    EXPECT_EQ(m.attr, 0x20000u | 0x100u);
    EXPECT_EQ(m.orig[1], 5020);
    EXPECT_EQ(m.orig[2], 1);
    EXPECT_EQ(m.dest[1], 0);
    EXPECT_EQ(m.ftsc_date.size(), 19u) << m.ftsc_date;
    // Control information: MSGID, REPLY, PID and TZUTC, one NUL.
    ASSERT_GE(m.control.size(), 26u);
    // The prefix is 17 characters and the serial behind it 8, so the next line starts at 25. The
    // serial itself is not compared.
    EXPECT_EQ(m.control.substr(0, 17), "\x01MSGID: 2:5020/1 ");
    const std::string middle = std::string(r.reply) + "\x01PID: " TOLKAR_PRODUCT "\x01TZUTC: ";
    EXPECT_EQ(m.control.substr(25, middle.size()), middle);
    ASSERT_GT(m.control.size(), 25 + middle.size());
    EXPECT_EQ(m.control.back(), '\0');
    // What is left is the total less the 25 characters in front, the middle part and the closing
    // NUL, hence 26.
    EXPECT_TRUE(
        IsTzutcData(m.control.substr(25 + middle.size(), m.control.size() - 26 - middle.size())))
        << m.control;
    const std::vector<std::string> lines = Lines(m.body);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], r.hello);
    EXPECT_EQ(lines[1], "");
    EXPECT_NE(std::string(kAnswers).find(lines[2] + "\r\n"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "--- " TOLKAR_PRODUCT);
    EXPECT_EQ(lines[4], " * Origin: * VELMORA * (2:5020/1.0)");
    // The length is given because a string built from the bare literal would stop at the NUL.
    EXPECT_EQ(m.body.substr(m.body.size() - 2), std::string("\r\0", 2));
  }

  // A second run finds everything marked and leaves the files as they are.
  const RunResult second = Run("SMAIL/ECHO");
  EXPECT_EQ(second.out, kBanner + "There is no messages to answer on.\r\n" + kFarewell);
  EXPECT_EQ(second.exit_code, 0);
  const SquishImage again = load();
  // Whole files are compared, so even a rewritten header field would fail. The replies are not
  // addressed to a @to name and are not picked up.
  EXPECT_EQ(again.data, after.data);
  EXPECT_EQ(again.index_bytes, after.index_bytes);
}

TEST_F(SquishRunTest, ADamagedFrameIsReportedAndTheOthersAnswered) {
  SquishFixture fx("mail/AREA");
  fx.AddMessage(Msg(1, "John Smith", "Tolkar", {"MSGID: 2:5020/2 0badcafe"}, "One\r"));
  fx.AddMessage(Msg(2, "Broken", "Tolkar", {"MSGID: 2:5020/5 55555555"}, "Two\r"));
  fx.AddMessage(Msg(3, "Ann Lee", "Tolkar", {"MSGID: 2:5020/6 66666666"}, "Three\r"));
  fx.AddFree(40);
  fx.Finish();
  // The count is spoiled after Finish, in a frame that is otherwise complete, so the messages
  // around it stay readable.
  fx.frames[1].header.clen = 70000;  // control information longer than its frame
  fx.Write(dir_.Sub("mail/AREA"));
  const std::string problems = CheckSquishStructure(dir_.Sub("mail/AREA"));
  // Without this, the comparison after the run could pass with two empty reports and prove
  // nothing.
  ASSERT_NE(problems, "");

  // The format letter may be small and the path may use a backslash.
  const RunResult r = Run("smail\\AREA");
  EXPECT_EQ(r.out, kBanner +
                       "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
                       "Unable to open message 00000002, rc=#00003007\r\n"
                       "> encountered message from \"Ann Lee\" to \"Tolkar\"\r\n"
                       "\r\nAnswering to 2 message(s).\r\n\r\n"
                       "> answering to message from \"John Smith\"\r\n"
                       "> answering to message from \"Ann Lee\"\r\n" +
                       kFarewell);
  // The damaged message is one the run could not answer.
  EXPECT_EQ(r.exit_code, 1);

  // The run added no damage of its own: only the broken frame is reported.
  const SquishImage img = SquishImage::Load(dir_.Sub("mail/AREA"));
  EXPECT_EQ(CheckSquishStructure(img), problems);
  EXPECT_EQ(img.index.size(), 5u);
  SqMessage m;
  ASSERT_TRUE(img.MessageById(1, m));
  EXPECT_EQ(m.attr & 0x2u, 0x2u);
  ASSERT_TRUE(img.MessageById(3, m));
  EXPECT_EQ(m.attr & 0x2u, 0x2u);
  // The broken message uses up no number: the replies are 4 and 5, and 5 goes to the sender of
  // message 3.
  ASSERT_TRUE(img.MessageById(5, m));
  EXPECT_EQ(m.to, "Ann Lee");
}

TEST_F(SquishRunTest, ABaseThatCannotBeOpened) {
  // HALF has a data file of 256 zero bytes and no index, while NOSUCH has neither file; the two
  // give different status codes.
  WriteFileBytes(dir_.Sub("mail/HALF.SQD"), Bytes(256, 0));
  struct {
    const char* specifier;
    const char* status;
  } cases[] = {
      {"Smail/NOSUCH", "00003000"},
      {"Smail/HALF", "00003001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.specifier);
    const RunResult r = Run(c.specifier);
    // The output is compared whole: the run ends at this message, with no line end and no
    // farewell.
    EXPECT_EQ(r.out, kBanner + "Unable to open base " + c.specifier + ", rc=#" + c.status);
    EXPECT_EQ(r.exit_code, 253);
  }
}

}  // namespace
}  // namespace tolkar::test
