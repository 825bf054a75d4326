// Reply composition over a base held in memory, with a fixed clock and a
// seeded generator.

#include "app/reply_composer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "app/selection.h"
#include "fake_message_base.h"
#include "msg_layout.h"
#include "support/charset.h"
#include "support/date_time.h"
#include "support/memory_file.h"
#include "support/runtime.h"
#include "support/text.h"
#include "support/version.h"
#include "template/macro_processor.h"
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

  // Puts a message to answer into the base as number 1, reads it as
  // AnswerAll does and answers it; the lines of the reply.
  std::vector<std::string> AnswerStored(const FakeMessage& original) {
    base_->messages.clear();
    base_->messages[1] = original;
    base_->SetPosition(1);
    EXPECT_TRUE(base_->OpenMessage());
    const AnswerItem item = ReadAnswerItem(*base_, state_.AreaCharset, state_.Netmail);
    base_->CloseMessage();
    state_.CurrentItem = &item;
    EXPECT_TRUE(ComposeReply(state_));
    state_.CurrentItem = nullptr;
    return MsgLines(base_->messages.rbegin()->second.text);
  }

  // The lines the template wrote into a reply: those between its control
  // lines (MSGID, REPLY, PID, TZUTC and CHRS) and its tear and origin lines.
  static std::vector<std::string> TemplatePart(const std::vector<std::string>& reply) {
    std::size_t from = 0;
    while (from < reply.size() && !reply[from].empty() && reply[from][0] == '\x01') ++from;
    if (reply.size() < from + 2) return {};
    return std::vector<std::string>(reply.begin() + static_cast<std::ptrdiff_t>(from),
                                    reply.end() - 2);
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

// ---- the answered message in the reply --------------------------------

// A message as a tosser stores it: control lines, body, tear and origin
// line, SEEN-BY and PATH.
FakeMessage Tossed(const std::string& text) {
  FakeMessage m;
  m.from = "John Smith";
  m.to = "All";
  m.subject = "Hello";
  m.text = text;
  m.orig = FidoAddress{2, 5020, 9, 0};
  m.written =
      MsgDateTime{.Hour = 23, .Minute = 59, .Second = 58, .Day = 31, .Month = 12, .Year = 2005};
  return m;
}

TEST_F(ReplyComposerTest, MacrosOfTheAnsweredMessage) {
  struct Case {
    const char* name;
    bool netmail;
    std::string text;
    std::string want;  // sender|address|receiver|destination|subject|date|MSGID
  } cases[] = {
      {"echomail from a point", false,
       "\x01MSGID: 2:5020/2.7 0badcafe\rHi\r * Origin: Somewhere (2:5020/99)\r",
       "John Smith|2:5020/2.7|All||Hello|31 Dec 05  23:59:58|2:5020/2.7 0badcafe"},
      {"MSGID with a domain", false, "\x01MSGID: 2:5020/2@fidonet 0badcafe\rHi\r",
       "John Smith|2:5020/2.0|All||Hello|31 Dec 05  23:59:58|2:5020/2@fidonet 0badcafe"},
      {"no MSGID: the origin line", false, "Hi\r * Origin: Far away (1:23/45.6)\r",
       "John Smith|1:23/45.6|All||Hello|31 Dec 05  23:59:58|"},
      {"an MSGID that is no address: the origin line", false,
       "\x01MSGID: <1234@example.com> 0badcafe\rHi\r * Origin: Gate (2:5020/3)\r",
       "John Smith|2:5020/3.0|All||Hello|31 Dec 05  23:59:58|<1234@example.com> 0badcafe"},
      {"neither: the header", false, "Hi\r",
       "John Smith|2:5020/9.0|All||Hello|31 Dec 05  23:59:58|"},
      {"netmail between points", true,
       "\x01INTL 2:5020/1 2:5020/2\r\x01"
       "FMPT 3\r\x01TOPT 4\r\x01MSGID: 2:5020/2.3 12345678\rPing\r",
       "John Smith|2:5020/2.3|All|2:5020/1.4|Hello|31 Dec 05  23:59:58|2:5020/2.3 12345678"},
  };
  state_.ReplyTemplate = {
      "@origsender|@origaddr|@origreceiver|@origdest|@origsubj|@origdate|"
      "@origmsgid"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_.Netmail = c.netmail;
    base_->SetMailType(c.netmail ? 0 : 1);
    const std::vector<std::string> part = TemplatePart(AnswerStored(Tossed(c.text)));
    EXPECT_EQ(part, std::vector<std::string>{c.want});
  }
}

// No field of the answered message can put a control line into the reply:
// its 0x01 bytes are shown as "@".
TEST_F(ReplyComposerTest, FieldsOfTheAnsweredMessageMakeNoControlLines) {
  FakeMessage m = Tossed("\x01MSGID: 2:5020/2 0badcafe\rHi\r");
  m.from =
      "\x01"
      "FLAGS DIR";
  m.subject = "\x01MSGID: 2:5020/666 66666666";
  state_.ReplyTemplate = {"@origsubj", "@firstname", "@origsender"};
  const std::vector<std::string> reply = AnswerStored(m);
  EXPECT_EQ(TemplatePart(reply),
            (std::vector<std::string>{"@MSGID: 2:5020/666 66666666", "@FLAGS", "@FLAGS DIR"}));
  EXPECT_EQ(base_->messages.rbegin()->second.to, "@FLAGS DIR");
}

const char kTossedEcho[] =
    "\x01MSGID: 2:5020/2 0badcafe\r\x01PID: GoldED+ 1.1.5\r"
    "Hello Robot,\r\r"
    "how are you, @firstname? Here is a token: @rnd.\r"
    "---------- a ruler, not a tear line\r"
    "--- GoldED+/LNX 1.1.5\r * Origin: Somewhere (2:5020/2)\r"
    "SEEN-BY: 5020/1 2 3\r\x01PATH: 5020/2\r";

TEST_F(ReplyComposerTest, QuoteAndShowOriginal) {
  UseDataFile("DATA\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> template_lines;
    std::vector<std::string> want;
  } cases[] = {
      {"quote with the sender's initials",
       {"@quote"},
       {" JS> Hello Robot,", "", " JS> how are you, @firstname? Here is a token: @rnd.",
        " JS> ---------- a ruler, not a tear line"}},
      {"quote with a prefix of its own, its macros expanded",
       {"@quote @firstname>> "},
       {"John>> Hello Robot,", "", "John>> how are you, @firstname? Here is a token: @rnd.",
        "John>> ---------- a ruler, not a tear line"}},
      {"the whole message, made harmless",
       {"Your message:", "@showorig", "Bye"},
       {"Your message:", "From: John Smith (2:5020/2.0)", "To: All", "Subj: Hello",
        "Date: 31 Dec 05  23:59:58", "@MSGID: 2:5020/2 0badcafe", "@PID: GoldED+ 1.1.5",
        "Hello Robot,", "", "how are you, @firstname? Here is a token: @rnd.",
        "---------- a ruler, not a tear line", "-+- GoldED+/LNX 1.1.5",
        " + Origin: Somewhere (2:5020/2)", "SEEN+BY: 5020/1 2 3", "@PATH: 5020/2", "Bye"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_.ReplyTemplate = c.template_lines;
    EXPECT_EQ(TemplatePart(AnswerStored(Tossed(kTossedEcho))), c.want);
  }
}

TEST_F(ReplyComposerTest, QuoteCutsLongLinesByWords) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
  const std::string long_word(100, 'w');
  state_.ReplyTemplate = {"@quote"};
  const std::vector<std::string> quoted = TemplatePart(
      AnswerStored(Tossed("\x01MSGID: 2:5020/2 1\r" + words + "\r" + long_word + "\r")));
  ASSERT_GE(quoted.size(), 4u);
  std::string joined;
  for (std::size_t i = 0; i + 2 < quoted.size(); ++i) {
    SCOPED_TRACE(quoted[i]);
    EXPECT_LE(quoted[i].size(), kQuoteWidth);
    // Each piece ends at a word: the next piece starts with the next one.
    EXPECT_EQ(quoted[i].substr(0, 5), " JS> ");
    EXPECT_NE(quoted[i].back(), ' ');
    joined += quoted[i].substr(5) + " ";
  }
  EXPECT_EQ(joined, words);
  // A word longer than the line is cut at the line's width.
  EXPECT_EQ(quoted[quoted.size() - 2], " JS> " + long_word.substr(0, kQuoteWidth - 5));
  EXPECT_EQ(quoted.back(), " JS> " + long_word.substr(kQuoteWidth - 5));
}

TEST_F(ReplyComposerTest, BodiesWithoutLinesAndWithVeryMany) {
  state_.ReplyTemplate = {"[", "@quote", "]", "@showorig"};
  // Only control lines and trailing lines: nothing to quote.
  std::vector<std::string> part =
      TemplatePart(AnswerStored(Tossed("\x01MSGID: 2:5020/2 1\r\r\rSEEN-BY: 5020/1\r")));
  EXPECT_EQ(part, (std::vector<std::string>{"[", "]", "From: John Smith (2:5020/2.0)", "To: All",
                                            "Subj: Hello", "Date: 31 Dec 05  23:59:58",
                                            "@MSGID: 2:5020/2 1", "", "", "SEEN+BY: 5020/1"}));

  // 10,000 body lines and a Via line at the end: the quote stops at its
  // bound with a note; the shown message keeps its start and its end.
  std::string text = "\x01MSGID: 2:5020/2 1\r";
  for (int i = 1; i <= 10000; ++i) text += "line " + std::to_string(i) + "\r";
  text += "\x01Via 2:5020/2 @20240101.120000.UTC\r";
  const std::size_t head = OriginalMessage::kHeadLines, tail = OriginalMessage::kTailLines;
  const std::string left_out = "[" + std::to_string(10002 - head - tail) + " line(s) left out]";
  state_.ReplyTemplate = {"@quote"};
  const std::vector<std::string> quoted = TemplatePart(AnswerStored(Tossed(text)));
  ASSERT_EQ(quoted.size(), (head - 1) + 1 + (tail - 1));
  EXPECT_EQ(quoted[0], " JS> line 1");
  EXPECT_EQ(quoted[head - 2], " JS> line " + std::to_string(head - 1));
  EXPECT_EQ(quoted[head - 1], " JS> " + left_out);
  EXPECT_EQ(quoted[head], " JS> line " + std::to_string(10000 - tail + 2));
  EXPECT_EQ(quoted.back(), " JS> line 10000");

  state_.ReplyTemplate = {"@showorig"};
  const std::vector<std::string> shown = TemplatePart(AnswerStored(Tossed(text)));
  ASSERT_EQ(shown.size(), 4 + head + 1 + tail);
  EXPECT_EQ(shown[4], "@MSGID: 2:5020/2 1");
  EXPECT_EQ(shown[4 + head - 1], "line " + std::to_string(head - 1));
  EXPECT_EQ(shown[4 + head], left_out);
  EXPECT_EQ(shown[4 + head + 1], "line " + std::to_string(10000 - tail + 2));
  EXPECT_EQ(shown.back(), "@Via 2:5020/2 @20240101.120000.UTC");

  // Lines that each take two quoted lines: the quote stops at its bound,
  // its last line telling how many lines of the body it left out.
  std::string wide = "\x01MSGID: 2:5020/2 1\r";
  std::string words;
  for (int i = 0; i < 30; ++i) words += i == 0 ? "abcd" : " abcd";
  for (int i = 0; i < 300; ++i) wide += words + "\r";
  state_.ReplyTemplate = {"@quote"};
  const std::vector<std::string> bounded = TemplatePart(AnswerStored(Tossed(wide)));
  ASSERT_LE(bounded.size(), MacroEngine::kMaxYieldedLines);
  ASSERT_GE(bounded.size(), MacroEngine::kMaxYieldedLines - 2);
  const std::size_t whole_lines = (bounded.size() - 1) / 2;
  EXPECT_EQ(bounded.back(), " JS> [" + std::to_string(300 - whole_lines) + " line(s) left out]");
  for (std::size_t i = 0; i + 1 < bounded.size(); ++i) {
    EXPECT_EQ(bounded[i], " JS> " + words.substr(0, 74)) << i;
    EXPECT_EQ(bounded[++i], " JS> " + words.substr(75)) << i;
  }
}

// Lines of the answered message longer than a reply line are cut at 255
// bytes when they are shown.
TEST_F(ReplyComposerTest, ShownLinesAreCutAt255Bytes) {
  state_.ReplyTemplate = {"@showorig"};
  const std::vector<std::string> shown =
      TemplatePart(AnswerStored(Tossed(std::string(1000, 'x') + "\rend\r")));
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[4], std::string(255, 'x'));
  EXPECT_EQ(shown[5], "end");
}

// In an area with a character set of its own, the answered message's
// fields and lines are converted to it from the set its CHRS line names,
// "?" for what the area's set cannot show; the reply declares the area's
// set once, and the original's CHRS line is only shown.
TEST_F(ReplyComposerTest, AnsweredMessageInTheAreasCharacterSet) {
  // "Иван Петров" and "Привет" in UTF-8 and in CP866.
  const std::string ivan_utf8 = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";
  const std::string petrov_utf8 = "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2";
  const std::string privet_utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  const std::string ivan_cp866 = "\x88\xA2\xA0\xAD";
  const std::string petrov_cp866 = "\x8F\xA5\xE2\xE0\xAE\xA2";
  const std::string privet_cp866 = "\x8F\xE0\xA8\xA2\xA5\xE2";
  struct Case {
    const char* name;
    const char* area;       // nullptr: no "@charset"
    const char* chrs_line;  // of the original, "" for none
    std::string sender;
    std::string body;
    std::string want_to;
    std::vector<std::string> want;  // the template part
  } cases[] = {
      {"UTF-8 original in a CP866 area",
       "CP866",
       "\x01"
       "CHRS: UTF-8 4",
       ivan_utf8 + " " + petrov_utf8,
       privet_utf8 + " caf\xC3\xA9",
       ivan_cp866 + " " + petrov_cp866,
       {ivan_cp866 + "|" + petrov_cp866, " \x88\x8F> " + privet_cp866 + " caf?"}},
      {"CP866 original in a UTF-8 area",
       "UTF-8",
       "\x01"
       "CHRS: CP866 2",
       ivan_cp866 + " " + petrov_cp866,
       privet_cp866,
       ivan_utf8 + " " + petrov_utf8,
       {ivan_utf8 + "|" + petrov_utf8, " \xD0\x98\xD0\x9F> " + privet_utf8}},
      {"an original without CHRS is in the area's set",
       "CP866",
       "",
       ivan_cp866 + " " + petrov_cp866,
       privet_cp866,
       ivan_cp866 + " " + petrov_cp866,
       {ivan_cp866 + "|" + petrov_cp866, " \x88\x8F> " + privet_cp866}},
      {"without @charset nothing is converted",
       nullptr,
       "\x01"
       "CHRS: UTF-8 4",
       ivan_utf8 + " " + petrov_utf8,
       privet_utf8,
       ivan_utf8 + " " + petrov_utf8,
       {ivan_utf8 + "|" + petrov_utf8, " \xD0\x98\xD0\x9F> " + privet_utf8}},
  };
  state_.ReplyTemplate = {"@firstname|@lastname", "@quote"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_.AreaCharset = c.area != nullptr ? FindCharset(c.area) : nullptr;
    FakeMessage m = Tossed("\x01MSGID: 2:5020/2 1\r" + std::string(c.chrs_line) +
                           (*c.chrs_line != '\0' ? "\r" : "") + c.body + "\r");
    m.from = c.sender;
    const std::vector<std::string> reply = AnswerStored(m);
    EXPECT_EQ(base_->messages.rbegin()->second.to, c.want_to);
    EXPECT_EQ(TemplatePart(reply), c.want);
    // The reply's CHRS line, once, right after its TZUTC line.
    std::vector<std::string> chrs;
    for (const std::string& line : reply) {
      if (line.rfind("\x01"
                     "CHRS",
                     0) == 0)
        chrs.push_back(line);
    }
    if (c.area == nullptr) {
      EXPECT_TRUE(chrs.empty());
    } else {
      EXPECT_EQ(chrs, std::vector<std::string>{ChrsLine(*state_.AreaCharset)});
      EXPECT_EQ(reply[4], chrs[0]);
    }
  }
}

// Every reply carries the zone's offset at the moment it is written (from
// the clock of the reply, summer time counted).
TEST_F(ReplyComposerTest, TzutcLineForTheMomentWritten) {
  struct {
    const char* zone;
    MsgDateTime now;
    const char* want;
  } cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", kNow, "\x01TZUTC: -0500"},
      {"EST5EDT,M3.2.0,M11.1.0", MsgDateTime{.Hour = 12, .Day = 1, .Month = 7, .Year = 2024},
       "\x01TZUTC: -0400"},
      {"<+03>-3", kNow, "\x01TZUTC: 0300"},
      {"<+0545>-5:45", kNow, "\x01TZUTC: 0545"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    ScopedTimeZone zone(c.zone);
    SetClockSource([&] { return c.now; });
    const std::vector<std::string> lines = AnswerOne("John");
    EXPECT_EQ(lines[2], "\x01PID: " TOLKAR_PRODUCT);
    EXPECT_EQ(lines[3], c.want);
  }
}

// The names the composer defines are never taken for a part of another
// name: none is the beginning of another reply name, of a name the template
// engine defines, or of a configuration keyword, nor the other way round.
TEST_F(ReplyComposerTest, ReplyNamesAreNoPrefixesOfOtherNames) {
  std::vector<std::string> others = {"@base",   "@subj",       "@to",      "@twit",   "@from",
                                     "@data",   "@netmail",    "@origin",  "@log",    "@include",
                                     "@maxage", "@maxreplies", "@serials", "@charset"};
  MacroProcessor engine;
  for (int32_t i = 1; i <= engine.DefinitionCount(); ++i) {
    others.push_back(engine.DefinitionAt(i)->Name);
  }
  for (std::string_view name : kReplyTemplateNames) others.push_back(std::string(name));
  for (std::string_view mine : kReplyTemplateNames) {
    const std::string a = UpperCase(mine);
    for (const std::string& other : others) {
      const std::string b = UpperCase(other);
      if (a == b) continue;
      EXPECT_NE(b.compare(0, a.size(), a), 0) << mine << " begins " << other;
      EXPECT_NE(a.compare(0, b.size(), b), 0) << other << " begins " << mine;
    }
  }
}

}  // namespace
}  // namespace tolkar
