// Reply composition over a base held in memory, with a fixed clock and a
// seeded generator.

#include "app/reply_composer.h"
#include "support/version.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <set>

#include "app/selection.h"
#include "fake_message_base.h"
#include "msg_layout.h"
#include "support/date_time.h"
#include "support/memory_file.h"
#include "support/runtime.h"
#include "testutil/temp_dir.h"
#include "testutil/time_zone.h"

namespace tolkar {
namespace {

using test::FakeMessage;
using test::FakeMessageBase;
using test::MsgLines;
using test::ScopedTimeZone;
using test::TempDir;
using test::WriteFileText;

const MsgDateTime kNow{.Hour = 7, .Minute = 4, .Second = 9, .Hundredths = 12, .Day = 5,
                       .Month = 3, .Year = 1999};

class ReplyComposerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    SetClockSource([] { return kNow; });
    SetConsoleSink([this](std::string_view s) { console_.append(s); });
    SeedRandom(12345);
    auto base = std::make_unique<FakeMessageBase>();
    base_ = base.get();
    state_.Base = std::move(base);
    state_.FromName = "Answering Machine";
    state_.FromAddress = FidoAddress{2, 5020, 1, 0};
    state_.Subject = "Re: your message";
  }
  void TearDown() override {
    SetConsoleSink(nullptr);
    SetClockSource(nullptr);
  }

  // Writes the data file and opens it as the driver does.
  void UseDataFile(const std::string& content) {
    state_.DataFileName = dir_.Sub("data.txt");
    state_.HasDataFile = true;
    state_.DataFile.Close();
    WriteFileText(state_.DataFileName, content);
    ASSERT_TRUE(state_.DataFile.Open(state_.DataFileName));
    CountDataLines(state_);
  }

  // Answers one item and returns the reply's text lines.
  std::vector<std::string> AnswerOne(const std::string& sender,
                                     const std::string& msgid = "\x01MSGID: 2:5020/2 0badcafe") {
    const AnswerItem item(sender, msgid);
    state_.CurrentItem = &item;
    EXPECT_TRUE(ComposeReply(state_));
    state_.CurrentItem = nullptr;
    return MsgLines(base_->messages.rbegin()->second.text);
  }

  TempDir dir_;
  RunState state_;
  FakeMessageBase* base_ = nullptr;
  std::string console_;
  ScopedTimeZone zone_{"UTC0"};
};

TEST_F(ReplyComposerTest, WholeReplyLineByLine) {
  UseDataFile("only line\r\n");
  state_.ReplyTemplate = {"Hello @firstname!", "", "@assign @x [@lastname]", "@x @rnd",
                          "@nosuch stays", "@curday.@curmonth.@curyear @curhour:@curmin"};
  const std::vector<std::string> lines = AnswerOne("John Smith");

  ASSERT_EQ(base_->messages.size(), 1u);
  const FakeMessage& reply = base_->messages.begin()->second;
  EXPECT_EQ(reply.from, "Answering Machine");
  EXPECT_EQ(reply.to, "John Smith");
  EXPECT_EQ(reply.subject, "Re: your message");
  EXPECT_EQ(reply.written, kNow);
  EXPECT_TRUE(reply.attributes & AttrLocal);
  EXPECT_FALSE(reply.attributes & AttrSent);
  EXPECT_EQ(reply.writes, 1);

  ASSERT_EQ(lines.size(), 12u);
  // The fresh MSGID: the origin address without its zero point, a serial
  // of eight hexadecimal digits.
  ASSERT_EQ(lines[0].size(), std::string("\x01MSGID: 2:5020/1 ").size() + 8) << lines[0];
  EXPECT_EQ(lines[0].substr(0, 17), "\x01MSGID: 2:5020/1 ");
  EXPECT_EQ(lines[0].substr(17).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(lines[1], "\x01REPLY: 2:5020/2 0badcafe");
  EXPECT_EQ(lines[2], "\x01PID: " TOLKAR_PRODUCT);
  EXPECT_EQ(lines[3], "\x01TZUTC: 0000");
  EXPECT_EQ(lines[4], "Hello John!");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "");  // the command line is written as an empty line
  EXPECT_EQ(lines[7], "[Smith] only line");
  EXPECT_EQ(lines[8], "@nosuch stays");
  EXPECT_EQ(lines[9], "05.03.1999 07:04");
  EXPECT_EQ(lines[10], "--- " TOLKAR_PRODUCT);
  EXPECT_EQ(lines[11], " * Origin: * VELMORA * (2:5020/1.0)");
  EXPECT_EQ(console_, "> answering to message from \"John Smith\"\r\n");
}

TEST_F(ReplyComposerTest, NameMacros) {
  struct {
    const char* sender;
    const char* want;
  } cases[] = {
      {"John Smith", "[John|Smith]"},
      {"Cher", "[Cher|Cher]"},
      {"Jean Paul Sartre", "[Jean|Sartre]"},
      {"  Lots   of  spaces  ", "[Lots|spaces]"},
      {"", "[|]"},
  };
  state_.ReplyTemplate = {"[@firstname|@lastname]"};
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerOne(c.sender)[4], c.want) << c.sender;
  }
}

TEST_F(ReplyComposerTest, EachReplyHasItsOwnMacros) {
  state_.ReplyTemplate = {"[@v]", "@assign @v @firstname"};
  EXPECT_EQ(AnswerOne("John Smith")[4], "[@v]");
  // A processor kept from the first reply would give "[Ann]" here.
  EXPECT_EQ(AnswerOne("Ann Other")[4], "[@v]");
}

TEST_F(ReplyComposerTest, SenderNamesThatAreMacrosOrTokensEnd) {
  UseDataFile("DATA\r\n");
  state_.ReplyTemplate = {"Dear @firstname @lastname"};
  const std::vector<std::string> self = AnswerOne("@firstname");
  ASSERT_EQ(self.size(), 7u);
  EXPECT_LE(self[4].size(), 255u);
  EXPECT_EQ(self[4].substr(0, 5), "Dear ");
  // The token in a name is replaced like any other.
  EXPECT_EQ(AnswerOne("@rnd Smith")[4], "Dear DATA Smith");
}

TEST_F(ReplyComposerTest, ReplyLineFromTheAnsweredMsgId) {
  struct {
    const char* msgid;
    const char* want;
  } cases[] = {
      {"\x01MSGID: 2:5020/1 0badcafe", "\x01REPLY: 2:5020/1 0badcafe"},
      {"\x01MSGID: 1:2/3.4@fidonet 12345678", "\x01REPLY: 1:2/3.4@fidonet 12345678"},
      {"\x01MSGID:", "\x01REPLY: "},
  };
  for (const auto& c : cases) EXPECT_EQ(AnswerOne("John", c.msgid)[1], c.want);
}

TEST_F(ReplyComposerTest, OriginShowsThePoint) {
  state_.FromAddress = FidoAddress{2, 5020, 1, 7};
  const std::vector<std::string> lines = AnswerOne("John");
  EXPECT_EQ(lines[0].substr(0, 19), "\x01MSGID: 2:5020/1.7 ");
  EXPECT_EQ(lines.back(), " * Origin: * VELMORA * (2:5020/1.7)");
}

// Adds a message to answer as the selection pass leaves it: in the base,
// unmarked, and remembered by number.
void AddSelected(RunState& state, FakeMessageBase& base, int32_t n, const std::string& from,
                 const std::string& msgid_text, bool answered = false) {
  FakeMessage m;
  m.from = from;
  m.to = "Robot";
  m.text = "\x01MSGID: " + msgid_text + "\rQuestion\r";
  base.messages[n] = m;
  state.Selected.push_back(SelectedMessage{n, n, MsgIdKey(msgid_text), answered});
}

// "@origin" gives the origin line its text; a long one is cut so that the
// line keeps to 79 bytes with the address whole.
TEST_F(ReplyComposerTest, OriginLineTakesTheConfiguredText) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"short", "My BBS, Somewhere", " * Origin: My BBS, Somewhere (2:5020/1.0)"},
      {"empty", "", " * Origin:  (2:5020/1.0)"},
      {"too long", std::string(100, 'x'),
       " * Origin: " + std::string(79 - 11 - 13, 'x') + " (2:5020/1.0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_.HasOrigin = true;
    state_.OriginText = c.text;
    const std::string line = AnswerOne("John").back();
    EXPECT_EQ(line, c.want);
    EXPECT_LE(line.size(), 79u);
  }
}

// In a netmail area a reply goes back to the sender's address, with the
// routing lines FidoNet needs, and is private; in an echo area it names no
// destination and writes none of those lines.
TEST_F(ReplyComposerTest, NetmailReplyIsRoutedToItsSender) {
  struct Case {
    const char* name;
    bool netmail;
    FidoAddress from, sender;
    std::vector<std::string> want_lines;  // the control lines before REPLY
  } cases[] = {
      {"echomail", false, {2, 5020, 1, 0}, {2, 5020, 2, 0}, {"MSGID: 2:5020/1 "}},
      {"netmail to a node", true, {2, 5020, 1, 0}, {2, 5020, 2, 0},
       {"MSGID: 2:5020/1 ", "INTL 2:5020/2 2:5020/1"}},
      {"netmail between points", true, {2, 5020, 1, 3}, {1, 100, 7, 9},
       {"MSGID: 2:5020/1.3 ", "INTL 1:100/7 2:5020/1", "FMPT 3", "TOPT 9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base_->messages.clear();
    state_.Netmail = c.netmail;
    state_.FromAddress = c.from;
    base_->SetMailType(c.netmail ? 0 : 1);
    AnswerItem item("John Smith", "\x01MSGID: 2:5020/2 0badcafe");
    item.SenderAddress = c.sender;
    state_.CurrentItem = &item;
    ASSERT_TRUE(ComposeReply(state_));
    state_.CurrentItem = nullptr;
    const FakeMessage& reply = base_->messages.rbegin()->second;
    const std::vector<std::string> lines = MsgLines(reply.text);
    ASSERT_GE(lines.size(), c.want_lines.size() + 1);
    for (std::size_t i = 0; i < c.want_lines.size(); ++i) {
      const std::string want = "\x01" + c.want_lines[i];
      EXPECT_EQ(lines[i].substr(0, want.size()), want) << i;
    }
    EXPECT_EQ(lines[c.want_lines.size()], "\x01REPLY: 2:5020/2 0badcafe");
    // The destination as the control lines of the stored text give it.
    MemoryFile text;
    text.Write(reply.text.data(), static_cast<uint32_t>(reply.text.size()));
    MessageBase over_text(&text);
    FidoAddress dest;
    over_text.GetDestAddress(dest);
    EXPECT_EQ(dest, c.netmail ? c.sender : FidoAddress());
    EXPECT_EQ((reply.attributes & AttrPrivate) != 0, c.netmail);
    EXPECT_TRUE(reply.attributes & AttrLocal);
  }
}

TEST_F(ReplyComposerTest, AnswerAllRepliesInOrderThenMarksEachOriginal) {
  AddSelected(state_, *base_, 3, "First", "2:1/1 00000001");
  AddSelected(state_, *base_, 5, "Second", "2:1/2 00000002");
  AddSelected(state_, *base_, 7, "Third", "2:1/3 00000003");
  AnswerAll(state_);
  EXPECT_EQ(console_,
            "\r\nAnswering to 3 message(s).\r\n\r\n"
            "> answering to message from \"First\"\r\n"
            "> answering to message from \"Second\"\r\n"
            "> answering to message from \"Third\"\r\n");
  EXPECT_FALSE(state_.AnswerFailed);
  EXPECT_EQ(state_.CurrentItem, nullptr);
  const struct {
    int32_t reply, original;
    const char* to;
    const char* reply_line;
  } expected[] = {{8, 3, "First", "\x01REPLY: 2:1/1 00000001"},
                  {9, 5, "Second", "\x01REPLY: 2:1/2 00000002"},
                  {10, 7, "Third", "\x01REPLY: 2:1/3 00000003"}};
  for (const auto& e : expected) {
    EXPECT_EQ(base_->messages[e.reply].to, e.to);
    EXPECT_EQ(MsgLines(base_->messages[e.reply].text)[1], e.reply_line);
    EXPECT_TRUE(base_->messages[e.original].attributes & AttrCrash) << e.original;
    EXPECT_EQ(base_->messages[e.original].writes, 1) << e.original;
  }
}

// A reply that cannot be stored leaves its original unmarked, so that the
// next run answers it, and makes the run's result a failure.
TEST_F(ReplyComposerTest, FailedReplyLeavesTheOriginalUnmarked) {
  AddSelected(state_, *base_, 1, "First", "2:1/1 00000001");
  AddSelected(state_, *base_, 2, "Second", "2:1/2 00000002");
  base_->new_write_status = 0x1234;
  AnswerAll(state_);
  EXPECT_EQ(console_,
            "\r\nAnswering to 2 message(s).\r\n\r\n"
            "> answering to message from \"First\"\r\n"
            "Unable to write message 00000003, rc=#00001234\r\n"
            "> answering to message from \"Second\"\r\n"
            "Unable to write message 00000004, rc=#00001234\r\n");
  EXPECT_TRUE(state_.AnswerFailed);
  for (int32_t n : {1, 2}) {
    EXPECT_FALSE(base_->messages[n].attributes & AttrCrash) << n;
    EXPECT_EQ(base_->messages[n].writes, 0) << n;
  }
}

// A message that was answered by a run that ended before marking it gets
// only its mark; the count and the replies leave it out.
TEST_F(ReplyComposerTest, AnsweredBeforeIsMarkedAndNotAnsweredAgain) {
  AddSelected(state_, *base_, 1, "First", "2:1/1 00000001", true);
  AddSelected(state_, *base_, 2, "Second", "2:1/2 00000002");
  MarkAnsweredBefore(state_);
  EXPECT_EQ(CountToAnswer(state_), 1);
  AnswerAll(state_);
  EXPECT_EQ(console_,
            "> already answered message from \"First\"\r\n"
            "\r\nAnswering to 1 message(s).\r\n\r\n"
            "> answering to message from \"Second\"\r\n");
  EXPECT_TRUE(base_->messages[1].attributes & AttrCrash);
  EXPECT_EQ(base_->messages[1].writes, 1);
  EXPECT_TRUE(base_->messages[2].attributes & AttrCrash);
  EXPECT_EQ(base_->messages.size(), 3u);  // one reply only
  EXPECT_EQ(base_->messages[3].to, "Second");
  EXPECT_FALSE(state_.AnswerFailed);
}

// A message gone when it is to be answered is reported and counts as not
// answered.
TEST_F(ReplyComposerTest, SelectedMessageThatCannotBeReadAgain) {
  AddSelected(state_, *base_, 1, "First", "2:1/1 00000001");
  AddSelected(state_, *base_, 2, "Second", "2:1/2 00000002");
  base_->messages[1].open_status = 0x1002;
  AnswerAll(state_);
  EXPECT_EQ(console_,
            "\r\nAnswering to 2 message(s).\r\n\r\n"
            "Unable to open message 00000001, rc=#00001002\r\n"
            "> answering to message from \"Second\"\r\n");
  EXPECT_TRUE(state_.AnswerFailed);
  EXPECT_EQ(base_->messages[3].to, "Second");
}

// ---- data tokens -------------------------------------------------------

class DataTokenTest : public ReplyComposerTest {
 protected:
  std::string Replace(std::string line) {
    ReplaceDataTokens(line, state_);
    return line;
  }
};

TEST_F(DataTokenTest, WithoutDataLinesTokensAreDeleted) {
  struct {
    const char* content;  // nullptr: no "@data" line
  } files[] = {{nullptr}, {""}, {"\x1a" "after the end\r\n"}};
  for (const auto& f : files) {
    if (f.content != nullptr) UseDataFile(f.content);
    EXPECT_EQ(state_.DataLineCount, 0);
    EXPECT_EQ(Replace("a@rndb@rnd"), "ab");
    EXPECT_EQ(Replace("@r@rndnd"), "");
    EXPECT_EQ(Replace("@RND @Rnd"), "@RND @Rnd");
  }
}

TEST_F(DataTokenTest, OneLineFileFillsEveryToken) {
  UseDataFile("Quote");
  EXPECT_EQ(Replace("@rnd, @rnd and @rnd."), "Quote, Quote and Quote.");
  EXPECT_EQ(Replace("x@r@rndnd"), "x@rQuotend");
}

TEST_F(DataTokenTest, EachTokenDrawsItsOwnLine) {
  std::string content;
  for (int i = 1; i <= 500; ++i) content += "L" + std::to_string(i) + "\r\n";
  UseDataFile(content);
  ASSERT_EQ(state_.DataLineCount, 500);
  std::set<std::string> seen;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    // The draws the composer must make: one uniform draw per token, the
    // k-th line of the file for a draw of k.
    SeedRandom(seed);
    const int32_t k1 = RandomInRange(1, 500);
    const int32_t k2 = RandomInRange(1, 500);
    SeedRandom(seed);
    const std::string got = Replace("<@rnd|@rnd>");
    EXPECT_EQ(got, "<L" + std::to_string(k1) + "|L" + std::to_string(k2) + ">");
    seen.insert(got);
  }
  EXPECT_GT(seen.size(), 10u);
}

TEST_F(DataTokenTest, DrawsCoverFirstAndLastLine) {
  UseDataFile("first\nmiddle\r\nlast");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) seen.insert(Replace("@rnd"));
  EXPECT_EQ(seen, (std::set<std::string>{"first", "middle", "last"}));
}

TEST_F(DataTokenTest, TokensInDataLinesAreBounded) {
  UseDataFile("x@rnd\r\n");
  // Each insertion brings a new token; after 64 insertions the rest is
  // deleted.
  EXPECT_EQ(Replace("@rnd"), std::string(kMaxDataInsertions, 'x'));
}

TEST_F(DataTokenTest, GrowingLineIsCutAt255) {
  UseDataFile(std::string(200, 'd') + "\r\n");
  EXPECT_EQ(Replace("@rnd@rnd!"), std::string(255, 'd'));
}

// The data file stays open from the count on and each draw seeks to its
// line: a file whose name is removed meanwhile still gives its lines, and
// one cut shorter than it was counted gives the empty line.
TEST_F(DataTokenTest, DrawsComeFromTheFileAsItWasCounted) {
  UseDataFile("one\r\ntwo\r\n");
  ASSERT_EQ(std::remove(state_.DataFileName.c_str()), 0);
  const std::string drawn = Replace("[@rnd]");
  EXPECT_TRUE(drawn == "[one]" || drawn == "[two]") << drawn;

  UseDataFile("one\r\ntwo\r\n");
  ASSERT_EQ(truncate(state_.DataFileName.c_str(), 0), 0);
  EXPECT_EQ(Replace("[@rnd]"), "[]");
}

// A draw reads only from the nearest noted line on, and gives the same
// line as reading the file from its start: every line of a file longer
// than many strides, lines of every length and ending among them.
TEST_F(DataTokenTest, DrawsReachEveryLineOfALongFile) {
  std::string content;
  std::vector<std::string> lines;
  for (int i = 1; i <= 1000; ++i) {
    lines.push_back("L" + std::to_string(i) + std::string(static_cast<size_t>(i % 7), '.'));
    content += lines.back() + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r");
  }
  UseDataFile(content);
  ASSERT_EQ(state_.DataLineCount, 1000);
  for (uint32_t seed = 1; seed <= 50; ++seed) {
    SeedRandom(seed);
    const int32_t k = RandomInRange(1, 1000);
    SeedRandom(seed);
    EXPECT_EQ(Replace("@rnd"), lines[static_cast<size_t>(k - 1)]) << k;
  }
}

}  // namespace
}  // namespace tolkar
