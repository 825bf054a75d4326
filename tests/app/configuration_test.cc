// The configuration reader, called directly on small files.

#include "app/configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runtime.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::TempDir;
using test::WriteFileText;

// What a configuration is expected to leave in the run state.
struct Expected {
  std::string base{};
  std::string subject{};
  std::string from_name{};
  FidoAddress from_address{};
  std::string data{};
  bool has_data = false;
  std::vector<std::string> to{};
  std::vector<std::string> twit{};
  std::vector<std::string> lines{};
  bool netmail = false;
  std::string origin{};
  bool has_origin = false;
  std::string log{};
  bool has_log = false;
  std::string serials{};
  bool has_serials = false;
  int32_t max_age = -1;
  int32_t max_replies = -1;
};

struct Case {
  const char* name;
  std::string text;
  Expected want;
};

FidoAddress Addr(int16_t z, int16_t n, int16_t f, int16_t p) { return FidoAddress{z, n, f, p}; }

std::vector<Case> Cases() {
  const std::string long_line = "x" + std::string(299, 'y');
  return {
      {"Comment", "; @base Jnothing\r\n", {}},
      {"SpaceThenSemicolonIsTemplate", " ; not a comment\r\n", {.lines = {" ; not a comment"}}},
      {"EmptyLineIsTemplate", "Hello\r\n\r\nBye\r\n", {.lines = {"Hello", "", "Bye"}}},
      {"KeywordsCompareWithCase", "@BASE Jx\r\n@To ALL\r\n", {.lines = {"@BASE Jx", "@To ALL"}}},
      {"SecondBaseWins", "@base Jfirst\r\n@base Fsecond\r\n", {.base = "Fsecond"}},
      {"ToAccumulatesInOrder",
       "@to John Smith\r\n@to sysop*\r\n",
       {.to = {"JOHN SMITH", "SYSOP*"}}},
      {"AnySeparatorIsSkipped",
       "@to\tJohn Smith\r\n@subjXRe: hello\r\n",
       {.subject = "Re: hello", .to = {"JOHN SMITH"}}},
      {"PrefixOnlyKeywords",
       "@today is fine\r\n@basement\r\n",
       {.base = "ent", .to = {"AY IS FINE"}}},
      {"EmptyValues", "@to\r\n@to \r\n@twit\r\n@subj\r\n", {.to = {"", ""}, .twit = {""}}},
      {"ValuesKeepTheirSpaces",
       "@subj  two spaces \r\n@base  Fdir\r\n",
       {.base = " Fdir", .subject = " two spaces "}},
      {"TwitUpperCased", "@twit spam?bot\r\n@twit *Robot*\r\n", {.twit = {"SPAM?BOT", "*ROBOT*"}}},
      {"FromAddressAndName",
       "@from 2:5020/1.0,Answering Machine\r\n",
       {.from_name = "Answering Machine", .from_address = Addr(2, 5020, 1, 0)}},
      {"FromNameKeepsLeadingSpaces",
       "@from 2:5020/1.3,  Two Spaces\r\n",
       {.from_name = "  Two Spaces", .from_address = Addr(2, 5020, 1, 3)}},
      {"FromWithoutComma", "@from 2:5020/1\r\n", {.from_address = Addr(2, 5020, 1, 0)}},
      {"FromLeadingCommaWord", "@from ,Bob\r\n", {.from_name = "Bob"}},
      {"FromNameAfterFirstCommaOnly",
       "@from 1:2/3,Smith, John\r\n",
       {.from_name = "Smith, John", .from_address = Addr(1, 2, 3, 0)}},
      {"RejectedAddressKeepsEarlierOne",
       "@from 2:5020/1,First\r\n@from nonsense,Second\r\n",
       {.from_name = "Second", .from_address = Addr(2, 5020, 1, 0)}},
      {"DataLine", "@data answers.txt\r\n", {.data = "answers.txt", .has_data = true}},
      {"EmptyDataLineStillNamesOne", "@data\r\n", {.has_data = true}},
      {"LongLineCutAt255", long_line + "\r\n", {.lines = {long_line.substr(0, 255)}}},
      {"LineEndsCrCrLfAndLf", "a\rb\r\nc\nd", {.lines = {"a", "b", "c", "d"}}},
      {"CtrlZStops",
       "before\r\n\x1a"
       "@base Jafter\r\nafter\r\n",
       {.lines = {"before"}}},
      {"TemplateLinesVerbatim",
       "Hi @firstname!\r\n  @rnd  \r\n",
       {.lines = {"Hi @firstname!", "  @rnd  "}}},
      // The keywords added later: lines that begin with them are no longer
      // template lines; the value of "@netmail" is not looked at.
      {"NetmailLine", "@netmail\r\n@netmail yes please\r\n", {.netmail = true}},
      {"OriginLine",
       "@origin My Own BBS, Somewhere\r\n",
       {.origin = "My Own BBS, Somewhere", .has_origin = true}},
      {"EmptyOriginStillSetsOne", "@origin\r\n", {.has_origin = true}},
      {"LogLine",
       "@log /var/log/fido/tolkar.log\r\n",
       {.log = "/var/log/fido/tolkar.log", .has_log = true}},
      {"PrefixOnlyNewKeywords",
       "@originals\r\n@logbook\r\n@netmailer\r\n",
       {.netmail = true, .origin = "ls", .has_origin = true, .log = "ook", .has_log = true}},
      {"SerialsLine",
       "@serials /var/lib/tolkar/serials\r\n",
       {.serials = "/var/lib/tolkar/serials", .has_serials = true}},
      // Without a file name the default record stays in use.
      {"EmptySerialsNamesNone", "@serials /first\r\n@serials\r\n", {}},
      {"MaxAgeAndMaxReplies", "@maxage 30\r\n@maxreplies 0\r\n", {.max_age = 30, .max_replies = 0}},
      // A value that is no number sets no limit, also over an earlier one.
      {"CountsThatAreNoNumbers",
       "@maxage 30\r\n@maxage 3O\r\n@maxreplies -1\r\n@maxreplies\r\n",
       {}},
      {"CountOfTenDigitsIsNoNumber", "@maxreplies 1234567890\r\n", {}},
  };
}

class ConfigurationTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    SetConsoleSink([this](std::string_view s) { console_.append(s); });
    SetErrorSink([](std::string_view) {});  // the warnings have a test of their own
  }
  void TearDown() override {
    SetConsoleSink(nullptr);
    SetErrorSink(nullptr);
  }

  TempDir dir_;
  std::string console_;
};

TEST_P(ConfigurationTest, ReadsIntoRunState) {
  const Case& c = GetParam();
  const std::string file = dir_.Sub("answer.cfg");
  WriteFileText(file, c.text);
  RunState state;
  ASSERT_TRUE(ReadConfiguration(file, state));
  EXPECT_EQ(console_, "");
  const Expected& w = c.want;
  EXPECT_EQ(state.BaseSpec, w.base);
  EXPECT_EQ(state.Subject, w.subject);
  EXPECT_EQ(state.FromName, w.from_name);
  EXPECT_EQ(state.FromAddress, w.from_address);
  EXPECT_EQ(state.DataFileName, w.data);
  EXPECT_EQ(state.HasDataFile, w.has_data);
  EXPECT_EQ(state.ToList, w.to);
  EXPECT_EQ(state.TwitList, w.twit);
  EXPECT_EQ(state.ReplyTemplate, w.lines);
  EXPECT_EQ(state.Netmail, w.netmail);
  EXPECT_EQ(state.OriginText, w.origin);
  EXPECT_EQ(state.HasOrigin, w.has_origin);
  EXPECT_EQ(state.LogFileName, w.log);
  EXPECT_EQ(state.HasLog, w.has_log);
  EXPECT_EQ(state.SerialsFileName, w.serials);
  EXPECT_EQ(state.HasSerialsFile, w.has_serials);
  EXPECT_EQ(state.MaxAgeDays, w.max_age);
  EXPECT_EQ(state.MaxReplies, w.max_replies);
}

INSTANTIATE_TEST_SUITE_P(Quirks, ConfigurationTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A configuration that cannot work as meant still runs, with one warning
// line each on standard error; standard output stays as it is.
TEST(ConfigurationWarningTest, EachProblemGivesOneLineOnStandardError) {
  const std::string good = "@to Robot\r\n@from 2:5020/1,Robot\r\n@subj Re: hi\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> warnings;
  } cases[] = {
      {"a sound one", good, {}},
      {"no @to",
       "@from 2:5020/1,Robot\r\n@subj Re: hi\r\n",
       {"Warning: no @to line: no message can be selected"}},
      {"no @from",
       "@to Robot\r\n@subj Re: hi\r\n",
       {"Warning: no @from line: replies are sent from 0:0/0.0, signed with an empty name"}},
      {"@from that does not parse",
       "@to Robot\r\n@from nowhere,Robot\r\n@subj Re: hi\r\n",
       {"Warning: the address \"nowhere\" of \"@from nowhere,Robot\" does not parse",
        "Warning: no @from address parses: replies are sent from 0:0/0.0"}},
      {"@from without a comma",
       "@to Robot\r\n@from 2:5020/1\r\n@subj Re: hi\r\n",
       {"Warning: \"@from 2:5020/1\" has no comma before a name: replies are signed with an "
        "empty name"}},
      {"no @subj",
       "@to Robot\r\n@from 2:5020/1,Robot\r\n",
       {"Warning: no @subj line: replies have an empty subject"}},
      {"values ending in blanks",
       good + "@base Fmail \r\n@to Robot\t\r\n",
       {"Warning: the value of \"@base Fmail \" ends in blanks, which are part of it",
        "Warning: the value of \"@to Robot\t\" ends in blanks, which are part of it"}},
      {"@serials without a file",
       good + "@serials\r\n",
       {"Warning: \"@serials\" names no file: the default one is used"}},
      {"counts that are no numbers",
       good + "@maxage a month\r\n@maxreplies 10%\r\n",
       {"Warning: the value of \"@maxage a month\" is not a number: no age limit",
        "Warning: the value of \"@maxreplies 10%\" is not a number: no limit on the replies of a "
        "run"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, err;
    SetConsoleSink([&](std::string_view t) { out.append(t); });
    SetErrorSink([&](std::string_view t) { err.append(t); });
    TempDir dir;
    WriteFileText(dir.Sub("answer.cfg"), c.text);
    RunState state;
    EXPECT_TRUE(ReadConfiguration(dir.Sub("answer.cfg"), state));
    SetConsoleSink(nullptr);
    SetErrorSink(nullptr);
    std::string want;
    for (const std::string& w : c.warnings) want += w + "\r\n";
    EXPECT_EQ(err, want);
    EXPECT_EQ(out, "");
  }
}

TEST(ConfigurationOpenTest, MissingFileReportsErrnoWithoutLineEnd) {
  std::string console;
  SetConsoleSink([&](std::string_view s) { console.append(s); });
  TempDir dir;
  RunState state;
  const std::string name = dir.Sub("nosuch.cfg");
  EXPECT_FALSE(ReadConfiguration(name, state));
  SetConsoleSink(nullptr);
  EXPECT_EQ(console, "Unable to open " + name + ", rc=#00000002");
  EXPECT_TRUE(state.ReplyTemplate.empty());
}

}  // namespace
}  // namespace tolkar
