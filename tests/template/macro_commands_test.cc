/*
 * Runs template command lines through MacroProcessor and checks what they leave in a macro. Most
 * commands are covered by tables of CommandCase that feed one parameterized test: it runs the
 * setup lines, then the command, then reads the target macro. A command line expands to an empty
 * text and sets IsCommandLine, and both are checked along with the value. The edge tests at the
 * end cover missing targets, @destroy and fill bytes, where the list of definitions or the bytes
 * of the value matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template/macro_processor.h"
#include "template/template_fixture.h"

namespace tolkar::test {
namespace {

struct CommandCase {
  // Becomes part of the test name through CaseName, so it may hold letters and digits but no
  // spaces, and must be unique within its table.
  const char* what;
  std::vector<std::string> setup;  // command lines run first
  std::string command;
  std::string macro;     // the macro to look at afterwards
  std::string expected;  // its value
};

// One fixture serves all the tables; each INSTANTIATE_TEST_SUITE_P below adds its own prefix, so
// the same case name may appear in two tables.
class MacroCommandTest : public TemplateTest, public ::testing::WithParamInterface<CommandCase> {};

// Each case gets a new processor, so no macro carries over from another case. The setup lines are
// asserted, which ends the case there instead of blaming the command under test for a bad start.
TEST_P(MacroCommandTest, SetsTheTargetValue) {
  const CommandCase& c = GetParam();
  MacroProcessor p;
  p.Define("@firstname", "John", kMacroKindText);
  p.Define("@lastname", "Smith", kMacroKindText);
  for (const std::string& line : c.setup) {
    ASSERT_EQ(p.Expand(line), "") << line;
    ASSERT_TRUE(p.IsCommandLine) << line;
  }
  EXPECT_EQ(p.Expand(c.command), "");
  EXPECT_TRUE(p.IsCommandLine);
  EXPECT_EQ(ValueOf(p, c.macro), c.expected);
}

std::string CaseName(const ::testing::TestParamInfo<CommandCase>& info) { return info.param.what; }

// The text starts right after the second space of the command, counting every space, while the
// target is found as the second word. With two spaces before the name, the name therefore lands in
// the value as well: "@x hello world". The text is stored without expanding it, and macro names
// ignore case.
const CommandCase kAssignCases[] = {
    {"Simple", {}, "@assign @x hello world", "@x", "hello world"},
    {"TwoSpacesBeforeText", {}, "@assign @x  hello world", "@x", " hello world"},
    {"TwoSpacesBeforeName", {}, "@assign  @x hello world", "@x", "@x hello world"},
    {"StoredUnexpanded", {}, "@assign @x @firstname", "@x", "@firstname"},
    {"LeadingSpacesAndCase", {}, "   @ASSIGN @x hi there", "@x", "hi there"},
    {"NoText", {"@assign @x old"}, "@assign @x", "@x", ""},
    {"Replaces", {"@assign @x old"}, "@assign @X new", "@x", "new"},
};
INSTANTIATE_TEST_SUITE_P(Assign, MacroCommandTest, ::testing::ValuesIn(kAssignCases), CaseName);

// The added text is joined as written, without expansion. In AddbCutAt255 the 100 b's go in front
// of 200 a's, and the cut at 255 drops the last 45 a's.
const CommandCase kAddCases[] = {
    {"AddfAppends", {"@assign @x Hi"}, "@addf @x !!!", "@x", "Hi!!!"},
    {"AddbPrepends", {"@assign @x Hi"}, "@addb @x >>", "@x", ">>Hi"},
    {"AddfTwoSpaces", {"@assign @x Hi"}, "@addf @x  !", "@x", "Hi !"},
    {"AddfUnexpanded", {"@assign @x Hi"}, "@addf @x @firstname", "@x", "Hi@firstname"},
    {"AddbCutAt255",
     {"@assign @x " + std::string(200, 'a')},
     "@addb @x " + std::string(100, 'b'),
     "@x",
     std::string(100, 'b') + std::string(155, 'a')},
};
INSTANTIATE_TEST_SUITE_P(Add, MacroCommandTest, ::testing::ValuesIn(kAddCases), CaseName);

// The commands cut a value longer than the width, unlike the PadCh family of text functions, which
// never shorten. The old value, the width and the fill are expanded first. A width that is
// missing, negative or not a number counts as 0 and empties the value; one above 255 counts as
// 255. 65539 must not shrink to its low 16 bits, which would give width 3. A missing or empty fill
// means a space.
const CommandCase kPadCases[] = {
    {"PadCuts", {"@assign @x abcdefg"}, "@pad @x 5", "@x", "abcde"},
    {"Pad", {"@assign @x ab"}, "@pad @x 5", "@x", "ab   "},
    {"LeftPad", {"@assign @x ab"}, "@leftpad @x 5", "@x", "   ab"},
    {"Center", {"@assign @x ab"}, "@center @x 5", "@x", " ab  "},
    {"CenterCuts", {"@assign @x abcdefg"}, "@center @x 3", "@x", "abc"},
    {"PadCh", {"@assign @x ab"}, "@padch @x 5 *", "@x", "ab***"},
    {"LeftPadCh", {"@assign @x ab"}, "@leftpadch @x 5 *", "@x", "***ab"},
    {"CenterCh", {"@assign @x ab"}, "@centerch @x 5 *", "@x", "*ab**"},
    {"FillIsFirstByte", {"@assign @x ab"}, "@padch @x 4 -=", "@x", "ab--"},
    {"WidthExpanded", {"@assign @x ab", "@assign @w 4"}, "@pad @x @w", "@x", "ab  "},
    {"FillExpanded", {"@assign @x ab", "@assign @f #"}, "@padch @x 4 @f", "@x", "ab##"},
    {"ValueExpanded", {"@assign @x @firstname"}, "@pad @x 6", "@x", "John  "},
    {"WidthZero", {"@assign @x ab"}, "@pad @x 0", "@x", ""},
    {"WidthMissing", {"@assign @x ab"}, "@leftpad @x", "@x", ""},
    {"WidthNotANumber", {"@assign @x ab"}, "@center @x five", "@x", ""},
    {"WidthNegative", {"@assign @x ab"}, "@pad @x -3", "@x", ""},
    {"WidthAbove255", {"@assign @x ab"}, "@pad @x 300", "@x", "ab" + std::string(253, ' ')},
    {"WidthFarAbove255", {"@assign @x ab"}, "@leftpadch @x 99999 .", "@x",
     std::string(253, '.') + "ab"},
    {"WidthWrapping16Bits", {"@assign @x ab"}, "@pad @x 65539", "@x",
     "ab" + std::string(253, ' ')},
    {"FillMissing", {"@assign @x ab"}, "@padch @x 5", "@x", "ab   "},
    {"FillEmpty", {"@assign @x ab"}, "@centerch @x 5 @nothing", "@x", " ab  "},
    {"FillMissingLeft", {"@assign @x ab"}, "@leftpadch @x 4", "@x", "  ab"},
};
INSTANTIATE_TEST_SUITE_P(Pad, MacroCommandTest, ::testing::ValuesIn(kPadCases), CaseName);

// Positions count from 1, and a start below 1 is taken as 1 without shortening the count, so "-5
// 2" still gives "ab". 65538 cut to 16 bits would be 2 and give "bc"; it has to count as beyond
// the end. CountHuge would overflow 32 bits if start and count were simply added. In ValueExpanded
// the value becomes "John Smith" before the copy, so byte 6 is the S.
const CommandCase kCopyCases[] = {
    {"Middle", {"@assign @x abcdef"}, "@copy @x 3 2", "@x", "cd"},
    {"StartZero", {"@assign @x abcdef"}, "@copy @x 0 2", "@x", "ab"},
    {"StartNegative", {"@assign @x abcdef"}, "@copy @x -5 2", "@x", "ab"},
    {"StartBeyondEnd", {"@assign @x abcdef"}, "@copy @x 10 2", "@x", ""},
    {"StartAtLastByte", {"@assign @x abcdef"}, "@copy @x 6 9", "@x", "f"},
    {"CountBeyondEnd", {"@assign @x abcdef"}, "@copy @x 2 99", "@x", "bcdef"},
    {"CountNegative", {"@assign @x abcdef"}, "@copy @x 2 -1", "@x", ""},
    {"CountMissing", {"@assign @x abcdef"}, "@copy @x 2", "@x", ""},
    {"StartWrapping16Bits", {"@assign @x abcdef"}, "@copy @x 65538 2", "@x", ""},
    {"CountHuge", {"@assign @x abcdef"}, "@copy @x 1 2147483647", "@x", "abcdef"},
    {"ValueExpanded", {"@assign @x @firstname @lastname"}, "@copy @x 6 3", "@x", "Smi"},
};
INSTANTIATE_TEST_SUITE_P(Copy, MacroCommandTest, ::testing::ValuesIn(kCopyCases), CaseName);

// The result is a / b * c, rounded once at the end, with halves going to the even number: 5 / 2 =
// 2.5 gives 2 and 7 / 2 = 3.5 gives 4. For 10 4 3 the product is 7.5 and gives 8; rounding the
// quotient first would give 2 * 3 = 6. A zero divisor acts as 1, a missing argument as 0, and
// results outside 32 bits are clamped to the nearest limit.
const CommandCase kScaleCases[] = {
    {"Third", {"@assign @x old"}, "@scale @x 1 3 100", "@x", "33"},
    {"HalfDown", {"@assign @x old"}, "@scale @x 5 2 1", "@x", "2"},
    {"HalfUp", {"@assign @x old"}, "@scale @x 7 2 1", "@x", "4"},
    {"HalfToEvenOne", {"@assign @x old"}, "@scale @x 3 2 1", "@x", "2"},
    {"NegativeHalf", {"@assign @x old"}, "@scale @x -5 2 1", "@x", "-2"},
    {"NegativeHalfUp", {"@assign @x old"}, "@scale @x -7 2 1", "@x", "-4"},
    {"NegativeNotHalf", {"@assign @x old"}, "@scale @x -2 3 1", "@x", "-1"},
    {"HalfToEvenAfterMultiply", {"@assign @x old"}, "@scale @x 10 4 3", "@x", "8"},
    {"HalfToZero", {"@assign @x old"}, "@scale @x 1 4 2", "@x", "0"},
    {"ZeroDivisor", {"@assign @x old"}, "@scale @x 5 0 3", "@x", "15"},
    {"MissingC", {"@assign @x old"}, "@scale @x 5 2", "@x", "0"},
    {"ArgumentsExpanded", {"@assign @x old", "@assign @a 9"}, "@scale @x @a 2 1", "@x", "4"},
    {"ClampedHigh", {"@assign @x old"}, "@scale @x 2147483647 1 2", "@x", "2147483647"},
    {"ClampedLow", {"@assign @x old"}, "@scale @x -2147483648 1 2", "@x", "-2147483648"},
    {"FractionalQuotient", {"@assign @x old"}, "@scale @x 1 3 3", "@x", "1"},
};
INSTANTIATE_TEST_SUITE_P(Scale, MacroCommandTest, ::testing::ValuesIn(kScaleCases), CaseName);

// The value is expanded and then read as a number, so text that is not one becomes "0" instead of
// staying.
const CommandCase kNumFormatCases[] = {
    {"Groups", {"@assign @x 1234567"}, "@numformat @x", "@x", "1,234,567"},
    {"Negative", {"@assign @x -1234"}, "@numformat @x", "@x", "-1,234"},
    {"Small", {"@assign @x 999"}, "@numformat @x", "@x", "999"},
    {"NotANumber", {"@assign @x abc"}, "@numformat @x", "@x", "0"},
    {"ValueExpanded", {"@assign @y 1000", "@assign @x @y"}, "@numformat @x", "@x", "1,000"},
};
INSTANTIATE_TEST_SUITE_P(NumFormat, MacroCommandTest, ::testing::ValuesIn(kNumFormatCases),
                         CaseName);

// The first unit whose text fits the width is used, in the order b, K, M, G. 1234567 takes 10
// bytes as "1,234,567b"; for width 6 it is divided by 1024 and the fraction dropped, giving
// "1,205K". G is the last resort and is used even when it does not fit. For Largest, "2,047M" is 6
// bytes and too wide for 5, hence "1G".
const CommandCase kConvSizeCases[] = {
    {"Bytes", {"@assign @x 1234567"}, "@convsize @x 10", "@x", "1,234,567b"},
    {"Kilobytes", {"@assign @x 1234567"}, "@convsize @x 6", "@x", "1,205K"},
    {"Megabytes", {"@assign @x 1234567"}, "@convsize @x 3", "@x", "1M"},
    {"GigabytesEvenIfTooWide", {"@assign @x 1234567"}, "@convsize @x 0", "@x", "0G"},
    {"NegativeWidth", {"@assign @x 5"}, "@convsize @x -1", "@x", "0G"},
    {"SmallFits", {"@assign @x 512"}, "@convsize @x 4", "@x", "512b"},
    {"Largest", {"@assign @x 2147483647"}, "@convsize @x 5", "@x", "1G"},
    {"ValueExpanded", {"@assign @y 2048", "@assign @x @y"}, "@convsize @x 3", "@x", "2K"},
};
INSTANTIATE_TEST_SUITE_P(ConvSize, MacroCommandTest, ::testing::ValuesIn(kConvSizeCases),
                         CaseName);

// The old value plays no part: the length is that of the text after the second space, once
// expanded. An extra space belongs to that text, so " ab" counts 3.
const CommandCase kLengthCases[] = {
    {"Text", {"@assign @x old"}, "@length @x hello world", "@x", "11"},
    {"Expanded", {"@assign @x old"}, "@length @x @firstname", "@x", "4"},
    {"Empty", {"@assign @x old"}, "@length @x", "@x", "0"},
    {"TwoSpaces", {"@assign @x old"}, "@length @x  ab", "@x", "3"},
};
INSTANTIATE_TEST_SUITE_P(Length, MacroCommandTest, ::testing::ValuesIn(kLengthCases), CaseName);

using MacroCommandEdgeTest = TemplateTest;

// Without a text macro named by the second word a command changes nothing,
// and the line is consumed all the same.
TEST_F(MacroCommandEdgeTest, MissingTargetChangesNothing) {
  // "@pad @pad 10" names a macro that exists but is a command, and the last two lines name no
  // target at all.
  const char* lines[] = {"@pad @nosuch 10",       "@pad @pad 10",         "@padch @nosuch 3 x",
                         "@leftpad @nosuch 3",    "@leftpadch @nosuch 3", "@center @nosuch 3",
                         "@centerch @nosuch 3 x", "@addf @nosuch x",      "@addb @nosuch x",
                         "@copy @nosuch 1 2",     "@scale @nosuch 1 1 1", "@numformat @nosuch",
                         "@convsize @nosuch 3",   "@length @nosuch abc",  "@destroy @nosuch",
                         "@pad",                  "@length"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    MacroProcessor p;
    const int32_t count = p.DefinitionCount();
    EXPECT_EQ(p.Expand(line), "");
    EXPECT_TRUE(p.IsCommandLine);
    EXPECT_EQ(p.Find("@nosuch"), nullptr);
    EXPECT_EQ(p.DefinitionCount(), count);
    // A command that is named as the target must come through still defined and still a command.
    const MacroDef* pad = p.Find("@pad");
    ASSERT_NE(pad, nullptr);
    EXPECT_TRUE(pad->IsCommand);
  }
}

TEST_F(MacroCommandEdgeTest, DestroyRemovesTextMacrosAndCommands) {
  MacroProcessor p;
  p.Define("@x", "ab", kMacroKindText);
  EXPECT_EQ(p.Expand("@destroy @x"), "");
  EXPECT_EQ(p.Find("@x"), nullptr);
  EXPECT_EQ(p.Expand("[@x]"), "[@x]");

  EXPECT_EQ(p.Expand("@destroy @destroy"), "");
  EXPECT_EQ(p.Find("@destroy"), nullptr);
  // With its command gone, "@destroy" is an unknown word and stays in the text, while @curhour
  // after it is expanded as in any other line. IsCommandLine must go back to false here, after the
  // command line before it.
  EXPECT_EQ(p.Expand("@destroy @curhour"), "@destroy 09");
  EXPECT_FALSE(p.IsCommandLine);
}

TEST_F(MacroCommandEdgeTest, PaddingNeverPutsANulByteInTheText) {
  MacroProcessor p;
  p.Define("@zero", std::string(1, '\0'), kMacroKindText);
  // Three ways to end up without a usable fill byte: none given, one that expands to nothing, and
  // one whose value is itself a NUL.
  for (const char* line : {"@padch @x 6", "@leftpadch @x 6 @nothing", "@centerch @x 6 @zero"}) {
    SCOPED_TRACE(line);
    // Set again on each pass, since the processor is shared: the line before leaves @x already 6
    // bytes wide, and the next would have nothing to pad.
    p.Define("@x", "ab", kMacroKindText);
    EXPECT_EQ(p.Expand(line), "");
    const std::string v = ValueOf(p, "@x");
    EXPECT_EQ(v.size(), 6u);
    EXPECT_EQ(v.find('\0'), std::string::npos);
  }
}

}  // namespace
}  // namespace tolkar::test
