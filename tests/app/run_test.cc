// Whole runs of the built tolkar binary: console output byte for byte, exit
// codes, and the *.MSG files it leaves behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/driver.h"
#include "msg_layout.h"
#include "support/version.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

// ---- runs that end early -----------------------------------------------

struct EarlyCase {
  // The name becomes part of the test's name, so it must be unique in the suite and made of
  // characters gtest accepts there.
  const char* name;
  std::vector<std::string> args;
  std::string config;  // written to answer.cfg when not empty
  std::string out;     // after the banner
  int exit_code;
};

// Each case runs the binary on a fresh directory that holds an empty mail directory and a data
// file. File names in the cases are relative to that directory.
class EarlyExitTest : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(EarlyExitTest, PrintsAndExits) {
  const EarlyCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Sub("mail").c_str(), 0755), 0);
  // The data file is opened before the base, so the cases about a bad base need one that exists;
  // without it they would end with 252 instead of 253.
  WriteFileText(dir.Sub("answers.txt"), "a line\r\n");
  // Cases without a configuration leave answer.cfg out; their arguments name nothing, a missing
  // file or the mail directory.
  if (!c.config.empty()) WriteFileText(dir.Sub("answer.cfg"), c.config);
  const RunResult r = RunTolkarBinary(c.args, dir.path());
  // The whole output is compared, so a run that fails early must also print no farewell and no
  // line end after the error.
  EXPECT_EQ(r.out, kBanner + c.out);
  EXPECT_EQ(r.exit_code, c.exit_code);
  // Nothing was written into the base.
  EXPECT_TRUE(ListDir(dir.Sub("mail")).empty());
}

// Every configuration below signs its replies, so that none is refused
// before the failure it shows.
const std::string kSigned = "@from 2:5020/1,Bot\r\n";

// The exit code tells which step failed: 255 no argument, 254 configuration, 253 base, 252 data
// file. The rc is printed in hex, so a directory opened as a file gives 00000015, which is 21,
// EISDIR. In the last case nosuch.cfg yields 254 and answer.cfg runs to its end, so the result is
// 254, the higher of the two; there the error line does get a line end, since more output follows
// it.
INSTANTIATE_TEST_SUITE_P(
    Driver, EarlyExitTest,
    ::testing::Values(
        EarlyCase{"NoArgument", {}, "", "Syntax: tolkar configfile\r\n", 255},
        EarlyCase{"MissingConfiguration",
                  {"nosuch.cfg"},
                  "",
                  "Unable to open nosuch.cfg, rc=#00000002",
                  254},
        EarlyCase{"MissingDataFile",
                  {"answer.cfg"},
                  kSigned + "@base Fmail\r\n@data nosuch.dat\r\n",
                  "Unable to open nosuch.dat, rc=#00000002",
                  252},
        EarlyCase{"EmptyDataFileName",
                  {"answer.cfg"},
                  kSigned + "@base Fmail\r\n@data\r\n",
                  "Unable to open , rc=#00000002",
                  252},
        EarlyCase{"DataFileIsADirectory",
                  {"answer.cfg"},
                  kSigned + "@base Fmail\r\n@data mail\r\n",
                  "Unable to open mail, rc=#00000015",
                  252},
        EarlyCase{
            "ConfigurationIsADirectory", {"mail"}, "", "Unable to open mail, rc=#00000015", 254},
        EarlyCase{"DataFileCheckedBeforeBase",
                  {"answer.cfg"},
                  kSigned + "@base Xmail\r\n@data gone\r\n",
                  "Unable to open gone, rc=#00000002",
                  252},
        EarlyCase{"UnknownBaseLetter",
                  {"answer.cfg"},
                  kSigned + "@base Xmail\r\n@data answers.txt\r\n",
                  "Unable to open base Xmail, rc=#00000100",
                  253},
        EarlyCase{"NoBaseLine",
                  {"answer.cfg"},
                  kSigned + "@data answers.txt\r\n",
                  "Unable to open base , rc=#00000100",
                  253},
        EarlyCase{"MissingMsgDirectory",
                  {"answer.cfg"},
                  kSigned + "@base Fnosuch\r\n",
                  "Unable to open base Fnosuch, rc=#00001000",
                  253},
        // Several files are run one after the other, each introduced by its
        // name; the worst exit code is the run's.
        EarlyCase{"EveryArgumentIsRun",
                  {"nosuch.cfg", "answer.cfg"},
                  kSigned + "@base Fmail\r\n",
                  "Configuration nosuch.cfg\r\n"
                  "Unable to open nosuch.cfg, rc=#00000002\r\n"
                  "Configuration answer.cfg\r\n"
                  "There is no messages to answer on.\r\n"
                  "\r\nhave a nice elk...",
                  254}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the options of the command line ----------------------------------

struct OptionRun {
  const char* name;
  const char* option;
  std::string out;
};

class OptionRunTest : public ::testing::TestWithParam<OptionRun> {};

TEST_P(OptionRunTest, PrintsItsTextAndExitsZero) {
  const OptionRun& c = GetParam();
  TempDir dir;
  const RunResult r = RunTolkarBinary({c.option}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  // The text stands alone: an option prints no banner before it, and the run leaves no file in its
  // directory.
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Driver, OptionRunTest,
    ::testing::Values(OptionRun{"ShortHelp", "-h", kUsageText},
                      OptionRun{"LongHelp", "--help", kUsageText},
                      OptionRun{"ShortVersion", "-V", "Tolkar " TOLKAR_VERSION "\n"},
                      OptionRun{"LongVersion", "--version", "Tolkar " TOLKAR_VERSION "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- whole runs on a *.MSG base ----------------------------------------

const char kConfig[] =
    "; answerer test configuration\r\n"
    "@base Fmail\r\n"
    "@to Tolkar\r\n"
    "@to Sysop*\r\n"
    "@twit Spam*\r\n"
    "@from 2:5020/1,Answering Machine\r\n"
    "@subj Re: your message\r\n"
    "@data answers.txt\r\n"
    "Hello @firstname!\r\n"
    "\r\n"
    "@rnd\r\n";

// The run picks a line by chance for @rnd, so the tests can check that the line is one of these
// but not which one.
const char kAnswers[] = "First answer\r\nSecond answer\r\nThird answer\r\n";

// The fixture gives each test an empty mail directory, the configuration above and its answers.
// Tests add messages with Put before they call Run, and may overwrite answer.cfg, which is read
// anew by each run.
class MsgRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.Sub("mail").c_str(), 0755), 0);
    WriteFileText(dir_.Sub("answer.cfg"), kConfig);
    WriteFileText(dir_.Sub("answers.txt"), kAnswers);
  }

  std::string MsgPath(const std::string& name) { return dir_.Sub("mail/" + name); }

  // Attributes of 0 make a message that has not been answered yet; passing kMsgCrash makes one
  // that a run takes as already marked.
  void Put(const std::string& name, const std::string& from, const std::string& to,
           const std::string& text, uint16_t attributes = 0) {
    MsgFile m;
    m.from = from;
    m.to = to;
    m.subject = "Question";
    m.attributes = attributes;
    m.text = text;
    WriteMsgFile(MsgPath(name), m);
  }

  // A base with every kind of message the selection pass tells apart.
  void PutMixedBase() {
    // Selected and answered: it matches "@to Tolkar" and has a MSGID for the reply to refer to.
    Put("1.msg", "John Smith", "Tolkar", "\x01MSGID: 2:5020/2 0badcafe\rHello Tolkar\r");
    // Left out by "@twit Spam*", although its addressee matches.
    Put("2.msg", "Spam Bot", "Tolkar", "\x01MSGID: 2:5020/9 11111111\rBuy now\r");
    // Left out because the crash bit is already set, as after an earlier run.
    Put("3.msg", "Old Friend", "Tolkar", "\x01MSGID: 2:5020/3 22222222\rAgain\r", kMsgCrash);
    // Matches "@to Sysop*" but has no MSGID, so it is reported and marked but gets no reply.
    Put("4.msg", "Jane Doe", "Sysop Mike", "No control lines here\r");
    // Left out because no @to line covers its addressee.
    Put("5.msg", "Ann", "Somebody Else", "\x01MSGID: 2:5020/4 33333333\rHi\r");
    // 6 is missing: a gap.
    Put("7.msg", "Jean Paul Sartre", "TOLKAR",
        "\x01MSGID: 2:5020/3.4 12345678\r\x01TZUTC: 0100\rBonjour\r");
  }

  RunResult Run() { return RunTolkarBinary({"answer.cfg"}, dir_.path()); }

  TempDir dir_;
};

// Three messages are encountered and two answered, since Jane Doe's has no MSGID. All messages are
// gone through before the first reply, so the count is known when it is printed. "TOLKAR" shows
// that names are matched without regard to case.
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

TEST_F(MsgRunTest, SelectsMarksAndAnswersOnce) {
  PutMixedBase();
  // The bytes are taken before the run, to be compared with the files it should leave alone.
  const Bytes untouched2 = ReadFileBytes(MsgPath("2.msg"));
  const Bytes untouched3 = ReadFileBytes(MsgPath("3.msg"));
  const Bytes untouched5 = ReadFileBytes(MsgPath("5.msg"));

  const RunResult first = Run();
  EXPECT_EQ(first.out, kMixedRunOutput);
  EXPECT_EQ(first.exit_code, 0);

  // The selected messages carry the crash bit and the FLAGS line; the
  // others are byte for byte as they were.
  const MsgFile m1 = ReadMsgFile(MsgPath("1.msg"));
  EXPECT_EQ(m1.attributes, kMsgCrash);
  // The FLAGS line goes in after the MSGID line and ahead of the body. The literal is split after
  // \x01 because F is a hex digit: written in one piece, the escape would take it in as \x01F.
  EXPECT_EQ(m1.text,
            "\x01MSGID: 2:5020/2 0badcafe\r\x01"
            "FLAGS CRA\rHello Tolkar\r");
  const MsgFile m4 = ReadMsgFile(MsgPath("4.msg"));
  EXPECT_EQ(m4.attributes, kMsgCrash);
  // With no control line to follow, the FLAGS line comes after the one line of text.
  EXPECT_EQ(m4.text,
            "No control lines here\r\x01"
            "FLAGS CRA\r");
  EXPECT_EQ(ReadMsgFile(MsgPath("7.msg")).attributes, kMsgCrash);
  EXPECT_EQ(ReadFileBytes(MsgPath("2.msg")), untouched2);
  EXPECT_EQ(ReadFileBytes(MsgPath("3.msg")), untouched3);
  EXPECT_EQ(ReadFileBytes(MsgPath("5.msg")), untouched5);

  // Two replies, numbered on from the highest, named like their siblings.
  EXPECT_EQ(ListDir(dir_.Sub("mail")),
            (std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg", "5.msg", "7.msg", "8.msg",
                                      "9.msg"}));

  // The second run finds everything marked: nothing is answered twice.
  const RunResult second = Run();
  // Messages 1, 4 and 7 now carry the mark, 4 even though it got no reply. The new files 8 and 9
  // are addressed to the askers, whom no @to line covers, so the program does not answer itself.
  EXPECT_EQ(second.out, kBanner + "There is no messages to answer on.\r\n" + kFarewell);
  EXPECT_EQ(second.exit_code, 0);
  // Six messages were put in and the first run added two; the second adds none.
  EXPECT_EQ(ListDir(dir_.Sub("mail")).size(), 8u);
}

TEST_F(MsgRunTest, RepliesReadBackFromTheFiles) {
  PutMixedBase();
  ASSERT_EQ(Run().exit_code, 0);

  // The greeting takes the sender's name up to the first blank, so "Jean Paul Sartre" gives "Hello
  // Jean!". The REPLY line repeats the data of the asker's MSGID whole, point number included.
  struct {
    const char* file;
    const char* to;
    const char* reply;
    const char* hello;
  } replies[] = {
      {"8.msg", "John Smith", "\x01REPLY: 2:5020/2 0badcafe", "Hello John!"},
      {"9.msg", "Jean Paul Sartre", "\x01REPLY: 2:5020/3.4 12345678", "Hello Jean!"},
  };
  std::vector<std::string> serials;
  for (const auto& r : replies) {
    SCOPED_TRACE(r.file);
    const MsgFile m = ReadMsgFile(MsgPath(r.file));
    EXPECT_EQ(m.from, "Answering Machine");
    EXPECT_EQ(m.to, r.to);
    EXPECT_EQ(m.subject, "Re: your message");
    EXPECT_EQ(m.orig_net, 5020);
    EXPECT_EQ(m.orig_node, 1);
    // The header's destination stays 0; the asker's address appears in the REPLY line instead.
    EXPECT_EQ(m.dest_net, 0);
    EXPECT_EQ(m.dest_node, 0);
    // Local on, sent off, not marked as answered.
    EXPECT_EQ(m.attributes, kMsgLocal);
    // "DD Mon YY  HH:MM:SS"
    ASSERT_EQ(m.date_text.size(), 19u) << m.date_text;
    // The binary runs on the real clock, so just the form of the date is checked. In "DD Mon YY
    // HH:MM:SS" the two blanks are at offsets 9 and 10 and the first colon at 13.
    EXPECT_EQ(m.date_text.substr(9, 2), "  ");
    EXPECT_EQ(m.date_text[13], ':');
    EXPECT_NE(m.date_written, 0u);

    const std::vector<std::string> lines = MsgLines(m.text);
    // Four control lines, three lines from the template, then the tear line and the origin. This
    // must be an ASSERT, as the checks below index up to lines[8].
    ASSERT_EQ(lines.size(), 9u);
    // 17 characters up to and including the blank after the address, then a serial of 8 digits.
    ASSERT_EQ(lines[0].size(), 25u) << lines[0];
    EXPECT_EQ(lines[0].substr(0, 17), "\x01MSGID: 2:5020/1 ");
    serials.push_back(lines[0].substr(17));
    EXPECT_EQ(lines[1], r.reply);
    EXPECT_EQ(lines[2], "\x01PID: " TOLKAR_PRODUCT);
    EXPECT_EQ(lines[3].substr(0, 8), "\x01TZUTC: ");
    EXPECT_TRUE(IsTzutcData(lines[3].substr(8))) << lines[3];
    EXPECT_EQ(lines[4], r.hello);
    EXPECT_EQ(lines[5], "");
    // Searching with the line end attached rejects an answer whose end was cut off. An empty line
    // would still be found, hence the check that follows.
    EXPECT_NE(std::string(kAnswers).find(lines[6] + "\r\n"), std::string::npos) << lines[6];
    EXPECT_FALSE(lines[6].empty());
    EXPECT_EQ(lines[7], "--- " TOLKAR_PRODUCT);
    // The origin spells the address with its point, .0, although @from gives it without one.
    EXPECT_EQ(lines[8], " * Origin: * VELMORA * (2:5020/1.0)");
    // Every line ends with one CR; the file with one NUL.
    EXPECT_EQ(m.text.back(), '\r');
    // The configuration and the data file end their lines with CR LF; no LF may reach the message.
    EXPECT_EQ(m.text.find('\n'), std::string::npos);
  }
  // Both replies may be written within the same second, so the serial cannot be the bare time.
  EXPECT_NE(serials[0], serials[1]);
}

TEST_F(MsgRunTest, NothingMatches) {
  Put("1.msg", "John Smith", "Somebody", "\x01MSGID: 2:5020/2 0badcafe\rHello\r");
  const RunResult r = Run();
  EXPECT_EQ(r.out, kBanner + "There is no messages to answer on.\r\n" + kFarewell);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ListDir(dir_.Sub("mail")), std::vector<std::string>{"1.msg"});
}

// F, M and * all open a directory of *.MSG files, the letters in either case. A trailing slash or
// backslash is accepted, and so are backslashes between the parts. "FBASES\net" finds Bases/Net,
// so the parts are matched without regard to case.
TEST_F(MsgRunTest, SpecifiersThatNameTheSameDirectory) {
  ASSERT_EQ(mkdir(dir_.Sub("Bases").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.Sub("Bases/Net").c_str(), 0755), 0);
  for (const char* specifier : {"Fmail", "fmail", "Mmail", "mmail", "*mail", "Fmail/", "F./mail",
                                "Fmail\\", "FBASES\\net", "f./bases/NET\\"}) {
    SCOPED_TRACE(specifier);
    WriteFileText(dir_.Sub("answer.cfg"),
                  std::string("@base ") + specifier + "\r\n@to *\r\n@from 2:5020/1,Bot\r\n");
    const RunResult r = Run();
    // The directories are empty, so a base that opens has nothing to answer even with "@to *". One
    // that was not found would print "Unable to open base" and exit with 253, as
    // MissingMsgDirectory shows.
    EXPECT_EQ(r.out, kBanner + "There is no messages to answer on.\r\n" + kFarewell);
    EXPECT_EQ(r.exit_code, 0);
  }
}

// Without @data there is no line to put in for @rnd, so the token vanishes and the brackets around
// it remain: "[@rnd]" becomes "[]". The configuration here ends its lines with a bare LF, which is
// accepted like CR LF.
TEST_F(MsgRunTest, WithoutDataLineTokensAreDeleted) {
  WriteFileText(dir_.Sub("answer.cfg"),
                "@base Fmail\n@to Tolkar\n@from 2:5020/1,Bot\n@subj Re\n[@rnd]\n");
  Put("1.msg", "John Smith", "Tolkar", "\x01MSGID: 2:5020/2 0badcafe\rHello\r");
  const RunResult r = Run();
  EXPECT_EQ(r.out, kBanner +
                       "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
                       "\r\nAnswering to 1 message(s).\r\n\r\n"
                       "> answering to message from \"John Smith\"\r\n" +
                       kFarewell);
  EXPECT_EQ(r.exit_code, 0);
  const std::vector<std::string> lines = MsgLines(ReadMsgFile(MsgPath("2.msg")).text);
  // Four control lines, the single template line, the tear line and the origin.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[4], "[]");
}

TEST_F(MsgRunTest, ReadOnlyBaseDirectory) {
  Put("1.msg", "John Smith", "Tolkar", "\x01MSGID: 2:5020/2 0badcafe\rHello\r");
  Put("2.msg", "Ann", "Tolkar", "\x01MSGID: 2:5020/5 44444444\rHi\r");
  // Mode 0555 still lets the run list and read the messages, so selection works and the failure
  // comes when a reply is created.
  ASSERT_EQ(chmod(dir_.Sub("mail").c_str(), 0555), 0);
  // Root may write whatever the mode says, so the test asks the system whether the directory
  // really is closed to it.
  if (access(dir_.Sub("mail").c_str(), W_OK) == 0) {
    GTEST_SKIP() << "SKIPPED: the base directory stays writable after chmod 0555 (running as "
                    "root?); the read-only base cannot be shown here";
  }
  const RunResult r = Run();
  // Neither reply can be created, so neither message is marked and the run
  // says that not all were answered. The status printed is whatever the
  // base last recorded, so only its form is checked.
  EXPECT_EQ(r.exit_code, 1);
  const std::string head = kBanner +
                           "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
                           "> encountered message from \"Ann\" to \"Tolkar\"\r\n"
                           "\r\nAnswering to 2 message(s).\r\n\r\n"
                           "> answering to message from \"John Smith\"\r\n"
                           "Unable to write message 00000003, rc=#";
  // This must be an ASSERT: the rest is cut off at the length of head, and the offsets below mean
  // nothing unless head matched.
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  const std::string rest = r.out.substr(head.size());
  // The failed reply took no number, so the next one tries the same.
  const std::string middle =
      "\r\n> answering to message from \"Ann\"\r\nUnable to write message 00000003, rc=#";
  // The sum is two statuses of 8 digits, the text between them, the CR LF after the second and the
  // farewell. Checking it first keeps substr from being given a start beyond the end, which would
  // throw.
  ASSERT_GE(rest.size(), 8 + middle.size() + 8 + 2 + kFarewell.size()) << rest;
  EXPECT_EQ(rest.substr(8, middle.size()), middle);
  EXPECT_EQ(rest.substr(8 + middle.size() + 8), "\r\n" + kFarewell);
  // A failed reply leaves nothing behind, neither a part of 3.msg nor a file under another name.
  EXPECT_EQ(ListDir(dir_.Sub("mail")), (std::vector<std::string>{"1.msg", "2.msg"}));
  EXPECT_EQ(ReadMsgFile(MsgPath("1.msg")).attributes, 0);
  EXPECT_EQ(ReadMsgFile(MsgPath("2.msg")).attributes, 0);
}

}  // namespace
}  // namespace tolkar::test
