// Whole runs of the built program on configurations that are not quite
// right: every warning and error names the file and the line on standard
// error, only the refused ones stop the run (exit 254, the base untouched),
// and the accepted ones print on standard output what they always printed.
// Then the includes: relative to the file that names them, nested, in a
// loop, missing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "msg_layout.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

// The lines of a sound configuration, by their line numbers 1 to 5.
const std::vector<std::string> kSound = {
    "@base Fmail", "@to Robot", "@from 2:5020/1,Robot", "@subj Re: hi", "Hello @firstname",
};

// What an accepted run prints on the base of BaseTest: it answers the one
// message there.
const std::string kAnswered = kBanner +
                              "> encountered message from \"John Smith\" to \"Robot\"\r\n"
                              "\r\nAnswering to 1 message(s).\r\n\r\n"
                              "> answering to message from \"John Smith\"\r\n" +
                              kFarewell;
const std::string kNothing = kBanner + "There is no messages to answer on.\r\n" + kFarewell;
const std::string kNoBase = kBanner + "Unable to open base , rc=#00000100";

class BaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.Sub("mail").c_str(), 0755), 0);
    MsgFile m;
    m.from = "John Smith";
    m.to = "Robot";
    m.subject = "Question";
    m.text = "\x01MSGID: 2:5020/2 0badcafe\rHello Robot\r";
    WriteMsgFile(dir_.Sub("mail/1.msg"), m);
    original_ = ReadFileBytes(dir_.Sub("mail/1.msg"));
  }

  static std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
  }

  TempDir dir_;
  Bytes original_;
};

struct DiagnosticCase {
  const char* name;
  // kSound with line `at` (from 1) replaced by `line`, or with `line` added
  // at the end when `at` is 0; an empty `line` with an `at` drops that line.
  int at;
  std::string line;
  std::string err;  // standard error, "$" standing for "answer.cfg"
  int exit_code;
  const std::string* out;  // standard output of an accepted run
};

class DiagnosticTest : public BaseTest, public ::testing::WithParamInterface<DiagnosticCase> {};

TEST_P(DiagnosticTest, NamesFileAndLineAndRefusesOnlyWhatCannotWork) {
  const DiagnosticCase& c = GetParam();
  std::vector<std::string> lines = kSound;
  if (c.at == 0) {
    lines.push_back(c.line);
  } else if (c.line.empty()) {
    lines.erase(lines.begin() + (c.at - 1));
  } else {
    lines[c.at - 1] = c.line;
  }
  WriteFileText(dir_.Sub("answer.cfg"), Lines(lines));
  const RunResult r = RunTolkarBinary({"answer.cfg"}, dir_.path());
  std::string err = c.err;
  for (std::size_t at; (at = err.find('$')) != std::string::npos;) err.replace(at, 1, "answer.cfg");
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.exit_code, c.exit_code);
  if (c.exit_code == 254) {
    // Refused before the base is opened: nothing of it is touched.
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(ListDir(dir_.Sub("mail")), std::vector<std::string>{"1.msg"});
    EXPECT_EQ(ReadFileBytes(dir_.Sub("mail/1.msg")), original_);
  } else {
    EXPECT_EQ(r.out, *c.out);
  }
}

const std::string kAsText = ": it is written into every reply as text\n";

// The warning about line 6 that would be `keyword` but for how `word`
// stands.
std::string NotAKeyword(const std::string& word, const std::string& keyword) {
  return "$:6: warning: \"" + word + "\" is taken for a line of the reply: the keyword " + keyword +
         " counts only in lower case at the very start of a line\n";
}

// The refusal of the @from line `line` whose address is not a whole one.
std::string BadAddress(int line, const std::string& address) {
  return "$:" + std::to_string(line) + ": error: the @from address \"" + address +
         "\" is not zone:net/node or zone:net/node.point with every part from 0 to 32767 and a "
         "zone of 1 or more: replies would be sent from a wrong address\n";
}

INSTANTIATE_TEST_SUITE_P(
    Configuration, DiagnosticTest,
    ::testing::Values(
        DiagnosticCase{"Sound", 0, "Bye", "", 0, &kAnswered},
        // Keywords in another case or after blanks are reply lines.
        DiagnosticCase{"KeywordInCapitals", 0, "@Base Fother", NotAKeyword("@Base", "@base"), 0,
                       &kAnswered},
        DiagnosticCase{"KeywordAfterBlanks", 0, "  @to Somebody", NotAKeyword("@to", "@to"), 0,
                       &kAnswered},
        DiagnosticCase{"KeywordAfterATab", 0, "\t@subj Other", NotAKeyword("@subj", "@subj"), 0,
                       &kAnswered},
        DiagnosticCase{"IncludeInCapitals", 0, "@INCLUDE other.cfg",
                       NotAKeyword("@INCLUDE", "@include"), 0, &kAnswered},
        // Words of the template language and words nothing defines.
        DiagnosticCase{"Typo", 0, "@orgin My BBS",
                       "$:6: warning: \"@orgin\" is neither a keyword nor a name of the template "
                       "language" +
                           kAsText,
                       0, &kAnswered},
        DiagnosticCase{"TypoAfterBlanks", 0, "   @frstname, hello",
                       "$:6: warning: \"@frstname,\" is neither a keyword nor a name of the "
                       "template language" +
                           kAsText,
                       0, &kAnswered},
        DiagnosticCase{"MacrosOfTheEngine", 0, "@CurDay.@curmonth @nothing@to whom", "", 0,
                       &kAnswered},
        DiagnosticCase{"CommandOfTheEngine", 0, "@Pad @firstname 20", "", 0, &kAnswered},
        DiagnosticCase{"NamesOfTheComposer", 0, "@lastname, @firstname! @rnd", "", 0, &kAnswered},
        DiagnosticCase{"WordHoldingAName", 0, "@firstnames are nice", "", 0, &kAnswered},
        DiagnosticCase{"DataTokenInAWord", 0, "@rnd!", "", 0, &kAnswered},
        DiagnosticCase{"NameUsedBeforeItsAssign", 0,
                       "@when we meet\r\n@assign @when soon\r\n@when again",
                       "$:6: warning: \"@when\" is neither a keyword nor a name of the template "
                       "language" +
                           kAsText,
                       0, &kAnswered},
        DiagnosticCase{"NotAWord", 0, "@ 12:00 or @@home", "", 0, &kAnswered},
        // Missing lines that the run can do without.
        DiagnosticCase{"NoTo", 2, "", "$: warning: no @to line: no message can be selected\n", 0,
                       &kNothing},
        DiagnosticCase{"NoSubject", 4, "",
                       "$: warning: no @subj line: replies have an empty subject\n", 0, &kAnswered},
        DiagnosticCase{
            "ValueEndingInBlanks", 4, "@subj Re: hi ",
            "$:4: warning: the value of \"@subj Re: hi \" ends in blanks, which are part "
            "of it\n",
            0, &kAnswered},
        DiagnosticCase{"SerialsWithoutAFile", 0, "@serials",
                       "$:6: warning: \"@serials\" names no file: the default one is used\n", 0,
                       &kAnswered},
        DiagnosticCase{"NameAfterABlank", 3, "@from 2:5020/1, Robot",
                       "$:3: warning: the @from name \" Robot\" begins with a blank, which is part "
                       "of it\n",
                       0, &kAnswered},
        DiagnosticCase{"AddressWithADomain", 3, "@from 2:5020/1.0@fidonet,Robot", "", 0,
                       &kAnswered},
        DiagnosticCase{"HighestParts", 3, "@from 32767:32767/32767.32767,Robot", "", 0, &kAnswered},
        // A missing @base keeps its exit code and says so.
        DiagnosticCase{"NoBase", 1, "", "$: error: no @base line: there is no base to answer in\n",
                       253, &kNoBase},
        // Refused: replies that would be plainly wrong.
        DiagnosticCase{"NoFrom", 3, "",
                       "$: error: no @from line: replies need the address and name that sign "
                       "them, as in \"@from 2:5020/1,Answering Machine\"\n",
                       254, nullptr},
        DiagnosticCase{"FromWithoutNode", 3, "@from 2:5020,Robot", BadAddress(3, "2:5020"), 254,
                       nullptr},
        DiagnosticCase{"FromZoneTooLarge", 3, "@from 99999:1/1,Robot", BadAddress(3, "99999:1/1"),
                       254, nullptr},
        DiagnosticCase{"FromWithoutZone", 3, "@from 5020/1,Robot", BadAddress(3, "5020/1"), 254,
                       nullptr},
        DiagnosticCase{"FromZoneZero", 3, "@from 0:5020/1,Robot", BadAddress(3, "0:5020/1"), 254,
                       nullptr},
        DiagnosticCase{"FromPointTooLarge", 3, "@from 2:5020/1.32768,Robot",
                       BadAddress(3, "2:5020/1.32768"), 254, nullptr},
        DiagnosticCase{"FromWithoutComma", 3, "@from 2:5020/1",
                       "$:3: error: \"@from 2:5020/1\" has no comma before a name: replies would "
                       "be signed with no name\n",
                       254, nullptr},
        DiagnosticCase{"FromWithAnEmptyName", 3, "@from 2:5020/1,",
                       "$:3: error: \"@from 2:5020/1,\" gives no name after the comma: replies "
                       "would be signed with no name\n",
                       254, nullptr},
        // A bad @from is refused even when a later one is sound.
        DiagnosticCase{"BadFromBeforeAGoodOne", 1, "@from 2:5020,Robot\r\n@base Fmail",
                       BadAddress(1, "2:5020"), 254, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- includes -------------------------------------------------------------

struct IncludeCase {
  const char* name;
  std::map<std::string, std::string> files;  // relative to the test's directory
  std::string config;                        // as given on the command line
  std::string err;
  int exit_code;
  std::string subject;  // of the reply, when one is written
};

class IncludeTest : public BaseTest, public ::testing::WithParamInterface<IncludeCase> {};

TEST_P(IncludeTest, ReadsTheFileInPlaceOfTheLine) {
  const IncludeCase& c = GetParam();
  ASSERT_EQ(mkdir(dir_.Sub("etc").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.Sub("etc/shared").c_str(), 0755), 0);
  for (const auto& [name, text] : c.files) WriteFileText(dir_.Sub(name), text);
  const RunResult r = RunTolkarBinary({c.config}, dir_.path());
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.exit_code, c.exit_code);
  if (c.exit_code != 0) {
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(ListDir(dir_.Sub("mail")), std::vector<std::string>{"1.msg"});
    return;
  }
  EXPECT_EQ(r.out, kAnswered);
  const MsgFile reply = ReadMsgFile(dir_.Sub("mail/2.msg"));
  EXPECT_EQ(reply.subject, c.subject);
  EXPECT_EQ(reply.from, "Robot");
  // MSGID, REPLY, PID and TZUTC come before the first line of the template.
  const std::vector<std::string> lines = MsgLines(reply.text);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[4], "Hello John");
}

// A shared file with everything but the base; the area's file names it.
const std::string kShared =
    "@from 2:5020/1,Robot\r\n@subj Re: shared\r\n@to Robot\r\nHello @firstname\r\n";

INSTANTIATE_TEST_SUITE_P(
    Configuration, IncludeTest,
    ::testing::Values(
        IncludeCase{"RelativeToTheIncludingFile",
                    {{"etc/area.cfg", "@base Fmail\r\n@include shared/common.inc\r\n"},
                     {"etc/shared/common.inc", kShared}},
                    "etc/area.cfg",
                    "",
                    0,
                    "Re: shared"},
        IncludeCase{"Backslashes",
                    {{"etc/area.cfg", "@base Fmail\r\n@include shared\\common.inc\r\n"},
                     {"etc/shared/common.inc", kShared}},
                    "etc/area.cfg",
                    "",
                    0,
                    "Re: shared"},
        // The later line wins: the area's own subject after the include.
        IncludeCase{
            "LaterLineWins",
            {{"etc/area.cfg", "@base Fmail\r\n@include shared/common.inc\r\n@subj Re: area\r\n"},
             {"etc/shared/common.inc", kShared}},
            "etc/area.cfg",
            "",
            0,
            "Re: area"},
        // An included file includes another one beside itself; its problems
        // are named by its own file and line.
        IncludeCase{"NestedWithAWarningOfItsOwn",
                    {{"etc/area.cfg", "@base Fmail\r\n@include shared/common.inc\r\n"},
                     {"etc/shared/common.inc",
                      "@from 2:5020/1,Robot\r\n@include subject.inc\r\n@to Robot\r\nHello "
                      "@firstname\r\n@orgin\r\n"},
                     {"etc/shared/subject.inc", "; the subject\r\n@subj Re: nested\r\n"}},
                    "etc/area.cfg",
                    "etc/shared/common.inc:5: warning: \"@orgin\" is neither a keyword nor a name "
                    "of the template language: it is written into every reply as text (included "
                    "from etc/area.cfg:2)\n",
                    0,
                    "Re: nested"},
        IncludeCase{
            "Missing",
            {{"etc/area.cfg", "@base Fmail\r\n; shared\r\n@include nosuch.inc\r\n" + kShared}},
            "etc/area.cfg",
            "etc/area.cfg:3: error: unable to open the included file etc/nosuch.inc, "
            "rc=#00000002\n",
            254,
            ""},
        IncludeCase{"Loop",
                    {{"etc/area.cfg", "@base Fmail\r\n@include shared/common.inc\r\n"},
                     {"etc/shared/common.inc", kShared + "@include ../area.cfg\r\n"}},
                    "etc/area.cfg",
                    "etc/shared/common.inc:5: error: the included file etc/shared/../area.cfg is "
                    "being read already (the includes form a loop): it is skipped (included from "
                    "etc/area.cfg:2)\n",
                    254,
                    ""},
        IncludeCase{"Itself",
                    {{"etc/area.cfg", kShared + "@base Fmail\r\n@include area.cfg\r\n"}},
                    "etc/area.cfg",
                    "etc/area.cfg:6: error: the included file etc/area.cfg is being read already "
                    "(the includes form a loop): it is skipped\n",
                    254,
                    ""},
        IncludeCase{"ADirectory",
                    {{"etc/area.cfg", kShared + "@base Fmail\r\n@include shared\r\n"}},
                    "etc/area.cfg",
                    "etc/area.cfg:6: error: the included file etc/shared is not a plain file: it "
                    "is skipped\n",
                    254,
                    ""},
        IncludeCase{"NoName",
                    {{"etc/area.cfg", kShared + "@base Fmail\r\n@include\r\n"}},
                    "etc/area.cfg",
                    "etc/area.cfg:6: error: an @include line names no file\n",
                    254,
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An absolute name is taken as it stands.
TEST_F(BaseTest, AbsoluteInclude) {
  WriteFileText(dir_.Sub("shared.inc"), Lines(kSound));
  ASSERT_EQ(mkdir(dir_.Sub("etc").c_str(), 0755), 0);
  WriteFileText(dir_.Sub("etc/area.cfg"), "@include " + dir_.Sub("shared.inc") + "\r\n");
  const RunResult r = RunTolkarBinary({"etc/area.cfg"}, dir_.path());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kAnswered);
}

// A device or a pipe is no configuration: a pipe would make the run wait for
// a writer.
TEST_F(BaseTest, OnlyPlainFilesAreIncluded) {
  ASSERT_EQ(mkfifo(dir_.Sub("pipe").c_str(), 0644), 0);
  for (const std::string& name : {dir_.Sub("pipe"), std::string("/dev/null")}) {
    SCOPED_TRACE(name);
    WriteFileText(dir_.Sub("answer.cfg"), Lines(kSound) + "@include " + name + "\r\n");
    const RunResult r = RunTolkarBinary({"answer.cfg"}, dir_.path());
    EXPECT_EQ(r.err, "answer.cfg:6: error: the included file " + name +
                         " is not a plain file: it is skipped\n");
    EXPECT_EQ(r.exit_code, 254);
  }
}

// Eight files below the configuration are read; a ninth is refused.
TEST_F(BaseTest, IncludesNestEightDeep) {
  for (int depth : {8, 9}) {
    SCOPED_TRACE(depth);
    WriteFileText(dir_.Sub("answer.cfg"), "@base Fmail\r\n@include 1.inc\r\n");
    for (int i = 1; i <= depth; ++i) {
      const std::string next =
          i < depth ? "@include " + std::to_string(i + 1) + ".inc\r\n" : Lines(kSound);
      WriteFileText(dir_.Sub(std::to_string(i) + ".inc"),
                    "; level " + std::to_string(i) + "\r\n" + next);
    }
    const RunResult r = RunTolkarBinary({"answer.cfg"}, dir_.path());
    if (depth == 8) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, kAnswered);
    } else {
      EXPECT_EQ(r.err,
                "8.inc:2: error: \"@include 9.inc\" goes deeper than 8 included files: it is "
                "skipped (included from answer.cfg:2)\n"
                "answer.cfg: warning: no @to line: no message can be selected\n"
                "answer.cfg: error: no @from line: replies need the address and name that sign "
                "them, as in \"@from 2:5020/1,Answering Machine\"\n"
                "answer.cfg: warning: no @subj line: replies have an empty subject\n");
      EXPECT_EQ(r.exit_code, 254);
    }
  }
}

}  // namespace
}  // namespace tolkar::test
