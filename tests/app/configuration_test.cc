// The configuration reader, called directly on small files.

#include "app/configuration.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/run_report.h"
#include "support/runtime.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::TempDir;
using test::WriteFileText;

// What a configuration is expected to leave in the run state.
struct Expected {
  // The defaults describe a run state that the text left untouched, so a case names just the
  // fields it changes and `{}` says that nothing was set. Designated initializers must follow the
  // order of declaration here, so moving a field means reordering the cases that use it.
  std::string base{};
  std::string subject{};
  std::string from_name{};
  FidoAddress from_address{};
  std::string data{};
  // Kept apart from the name because an empty value still counts: a bare "@data" gives an empty
  // name with this flag true. The same holds for `has_origin`.
  bool has_data = false;
  std::vector<std::string> to{};
  std::vector<std::string> twit{};
  std::vector<std::string> lines{};
  // Has no value beside it: "@netmail yes please" sets the flag and the rest of the line is
  // dropped.
  bool netmail = false;
  std::string origin{};
  bool has_origin = false;
  std::string log{};
  bool has_log = false;
  std::string serials{};
  // Unlike `has_data`, this goes back to false on an empty value: "@serials /first" followed by a
  // bare "@serials" ends with no name and no flag.
  bool has_serials = false;
};

struct Case {
  // Becomes the last part of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores.
  const char* name;
  std::string text;
  Expected want;
};

// Takes the numbers in the order the text writes them: "2:5020/1.3" is Addr(2, 5020, 1, 3), and a
// text without the last part, "2:5020/1", expects 0 there.
FidoAddress Addr(int16_t z, int16_t n, int16_t f, int16_t p) { return FidoAddress{z, n, f, p}; }

// Keywords match by prefix, then one character is skipped, whatever it is, and the rest is the
// value. So "@today is fine" is "@to", a skipped "d" and "ay is fine", upper-cased to "AY IS
// FINE"; "@basement" is "@base", a skipped "m" and "ent". Lines that match no keyword and are not
// comments are expected back as template lines.
std::vector<Case> Cases() {
  // 300 characters, 45 more than the reader keeps. The case expects one template line, "x" and 254
  // times "y", so the cut-off tail must not turn up as a second line.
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
      {"SerialsLine", "@serials /var/lib/tolkar/serials\r\n",
       {.serials = "/var/lib/tolkar/serials", .has_serials = true}},
      // Without a file name the default record stays in use.
      {"EmptySerialsNamesNone", "@serials /first\r\n@serials\r\n", {}},
  };
}

// The framework builds a new fixture for each case, so the directory and the captured console text
// start empty every time.
class ConfigurationTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    SetConsoleSink([this](std::string_view s) { console_.append(s); });
    SetErrorSink([](std::string_view) {});  // the warnings have a test of their own
  }
  void TearDown() override {
    // The console callback holds `this`; it has to be replaced before the fixture is destroyed, or
    // later output would be appended to a dead string.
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
  // Stops the case on failure, as the comparisons below mean nothing for a file that was not read.
  ASSERT_TRUE(ReadConfiguration(file, state));
  EXPECT_EQ(console_, "");
  const Expected& w = c.want;
  EXPECT_EQ(state.BaseSpec, w.base);
  EXPECT_EQ(state.Subject, w.subject);
  EXPECT_EQ(state.FromName, w.from_name);
  // Checked apart from the name because the two can come from different lines: after "@from
  // nonsense,Second" the name is the new one and the address is still that of the earlier line.
  EXPECT_EQ(state.FromAddress, w.from_address);
  EXPECT_EQ(state.DataFileName, w.data);
  EXPECT_EQ(state.HasDataFile, w.has_data);
  // Comparing whole vectors checks count and order too: "@to" and "@to " must leave two empty
  // entries, not none.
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
}

INSTANTIATE_TEST_SUITE_P(Quirks, ConfigurationTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// "@charset": the area's set, by its identifier, an old name or the form
// of a CHRS line; the texts of a UTF-8 configuration are converted to an
// 8-bit set (before the patterns are upper-cased), its paths never.
TEST(ConfigurationCharsetTest, AreaSetAndTheTextsInIt) {
  // "Робот" in UTF-8 and in CP866 (upper-cased "РОБОТ": 90 8E 81 8E 92).
  const std::string robot_utf8 = "\xD0\xA0\xD0\xBE\xD0\xB1\xD0\xBE\xD1\x82";
  // One byte for each letter, where the UTF-8 form takes two. Upper-casing is no single offset in
  // this set: AE becomes 8E (20 hex less), but E2 becomes 92 (50 hex less), so the word covers
  // both ranges.
  const std::string robot_866 = "\x90\xAE\xA1\xAE\xE2";
  const std::string robot_866_upper = "\x90\x8E\x81\x8E\x92";
  struct Case {
    // Used just for the failure trace, so it may hold spaces and commas, unlike the names of the
    // parameterized cases above.
    const char* name;
    std::string text;
    const char* set = nullptr;  // nullptr: none
    std::vector<std::string> to{};
    std::string from_name{};
    std::string subject{};
    std::string origin{};
    std::vector<std::string> lines{};
    std::string base{};
    // The expected text with "FILE" in place of the configuration's path, which is not known until
    // the loop creates the directory.
    std::string warnings{};
  } cases[] = {
      {.name = "identifier", .text = "@charset CP866\r\n", .set = "CP866"},
      {.name = "old name, lower case", .text = "@charset +7_fido\r\n", .set = "CP866"},
      {.name = "the form of a CHRS line", .text = "@charset LATIN-1 2\r\n", .set = "LATIN-1"},
      {.name = "the last line holds",
       .text = "@charset CP866\r\n@charset UTF-8\r\n",
       .set = "UTF-8"},
      {.name = "unknown",
       .text = "@charset\r\n",
       .warnings = "FILE:1: warning: \"\" is no character set known here: replies carry no CHRS "
                   "line and nothing is converted\n"},
      {.name = "UTF-8 texts into CP866, the paths as they are",
       .text = "@base F/fido/" + robot_utf8 + "\r\n@to " + robot_utf8 + "*\r\n@from 2:5020/1," +
               robot_utf8 + "\r\n@subj " + robot_utf8 + "\r\n@origin " + robot_utf8 + "\r\n" +
               robot_utf8 + " @firstname\r\n; " + robot_utf8 + "\r\n@charset CP866\r\n",
       .set = "CP866",
       .to = {robot_866_upper + "*"},
       .from_name = robot_866,
       .subject = robot_866,
       .origin = robot_866,
       .lines = {robot_866 + " @firstname"},
       .base = "F/fido/" + robot_utf8},
      {.name = "8-bit texts in an 8-bit area stay",
       .text = "@charset CP866\r\n@to " + robot_866 + "\r\n",
       .set = "CP866",
       .to = {robot_866_upper}},
      {.name = "UTF-8 texts in a UTF-8 area stay",
       .text = "@charset UTF-8\r\n" + robot_utf8 + "\r\n",
       .set = "UTF-8",
       .lines = {robot_utf8}},
      {.name = "8-bit texts in a UTF-8 area",
       .text = "@charset UTF-8\r\nHello\r\n" + robot_866 + "\r\n",
       .set = "UTF-8",
       .lines = {"Hello", robot_866},
       .warnings = "FILE:3: warning: the text is not UTF-8, but the area's character set is: it "
                   "goes into replies as it stands\n"},
      {.name = "UTF-8 only in comments and paths needs no @charset",
       .text = "; " + robot_utf8 + "\r\n@base F" + robot_utf8 + "\r\n",
       .base = "F" + robot_utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
        TempDir dir;
    const std::string file = dir.Sub("c.cfg");
    WriteFileText(file, c.text);
    RunState state;
    EXPECT_TRUE(ReadConfiguration(file, state));
    if (c.set == nullptr) {
      EXPECT_EQ(state.AreaCharset, nullptr);
    } else {
      // Guards the dereference below. A failure here leaves the whole test, so the remaining cases
      // are not run.
      ASSERT_NE(state.AreaCharset, nullptr);
      EXPECT_EQ(state.AreaCharset->Name, c.set);
    }
    // In the case that converts to CP866, "@charset" is the last line, after the texts it applies
    // to. The result can be right only if conversion, and the upper-casing after it, wait until
    // that line has been seen.
    EXPECT_EQ(state.ToList, c.to);
    EXPECT_EQ(state.FromName, c.from_name);
    EXPECT_EQ(state.Subject, c.subject);
    EXPECT_EQ(state.OriginText, c.origin);
    EXPECT_EQ(state.ReplyTemplate, c.lines);
    EXPECT_EQ(state.BaseSpec, c.base);
    // The warnings about the set (they name the file and the line); the
    // others have a test of their own.
    std::string about_sets;
    for (const Diagnostic& d : state.Config.Diagnostics) {
      // Diagnostics without a line number are left out, so a case need not list complaints about
      // the configuration as a whole.
      if (d.where.line > 0) about_sets += DiagnosticLine(d) + "\n";
    }
    std::string want = c.warnings;
    // Replaces four characters and leaves the colon, so "FILE:3: warning" becomes the path
    // followed by ":3: warning". The search restarts from the beginning each time, so the loop
    // ends only if the path itself does not contain "FILE:".
    for (std::size_t at; (at = want.find("FILE:")) != std::string::npos;) {
      want.replace(at, 4, file);
    }
    EXPECT_EQ(about_sets, want);
  }
}

// The reader prints nothing: the driver reports the failure
// ("Unable to open NAME, rc=#ERRNO", see run_test.cc) from the errno kept.
TEST(ConfigurationOpenTest, MissingFileKeepsTheErrno) {
  std::string console, err;
  SetConsoleSink([&](std::string_view s) { console.append(s); });
  SetErrorSink([&](std::string_view s) { err.append(s); });
  TempDir dir;
  RunState state;
  const std::string name = dir.Sub("nosuch.cfg");
  // Does not stop the test on failure: an early return would skip the two resets below and leave
  // callbacks that refer to local strings already gone.
  EXPECT_FALSE(ReadConfiguration(name, state));
  SetConsoleSink(nullptr);
  SetErrorSink(nullptr);
  EXPECT_EQ(console, "");
  EXPECT_EQ(err, "");
  // The state carries its own copy of the error code, since later library calls may change the
  // global `errno` before the driver reports it.
  EXPECT_EQ(state.Config.OpenError, ENOENT);
  EXPECT_TRUE(state.ReplyTemplate.empty());
  // A failed open is told by the return value and the kept error code alone; it must not appear as
  // a diagnostic too.
  EXPECT_TRUE(state.Config.Diagnostics.empty());
}

}  // namespace
}  // namespace tolkar
