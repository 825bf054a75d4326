/*
 * Checks the text helpers mostly by tables of input and expected result: clipping, case mapping,
 * word splitting, padding, number conversion, replacing, wildcard matching and zero-terminated
 * buffers. Two rules recur: results are held to 255 bytes, and bytes above 0x7F count as unsigned
 * code page 866 characters where case or order matters. The tests share no state but the constant
 * space delimiter set, so they can run in any order.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tolkar {
namespace {

const DelimiterSet kSpace = MakeDelimiters(" ");

TEST(ClipTextTest, KeepsFirst255Bytes) {
  EXPECT_EQ(ClipText(std::string(300, 'x')), std::string(255, 'x'));
  EXPECT_EQ(ClipText("short"), "short");
}

// The cases sit on the edges of the mapped ranges: A0-AF moves down by 0x20 to 80-8F, E0-EF by
// 0x50 to 90-9F, and F1 becomes F0. The bytes B0 and DF, just outside those ranges, stay as they
// are.
TEST(UpCaseCharTest, AsciiAndCyrillicTable) {
  struct Case {
    unsigned char in, out;
  } cases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'{', '{'}, {'`', '`'},   {0xA0, 0x80}, {0xAF, 0x8F},
      {0xB0, 0xB0}, {0xDF, 0xDF}, {0xE0, 0x90}, {0xEF, 0x9F}, {0xF0, 0xF0}, {0xF1, 0xF0}, {0xF2, 0xF2},
  };
  for (const Case& c : cases) EXPECT_EQ(UpCaseChar(c.in), c.out) << int(c.in);
  EXPECT_EQ(UpperCase("ab\xA5z1"), "AB\x85Z1");
}

TEST(LowerCaseAsciiTest, OnlyAsciiLetters) {
  EXPECT_EQ(LowerCaseAscii('A'), 'a');
  EXPECT_EQ(LowerCaseAscii('Z'), 'z');
  EXPECT_EQ(LowerCaseAscii('@'), '@');
  EXPECT_EQ(LowerCaseAscii('['), '[');
  EXPECT_EQ(LowerCaseAscii(0x80), 0x80);
}

TEST(UpCaseAsciiTest, OnlyAsciiLetters) {
  EXPECT_EQ(UpCaseAscii('a'), 'A');
  EXPECT_EQ(UpCaseAscii('z'), 'Z');
  EXPECT_EQ(UpCaseAscii('`'), '`');
  EXPECT_EQ(UpCaseAscii('{'), '{');
  EXPECT_EQ(UpCaseAscii(0xA0), 0xA0);  // a code page 866 letter stays
}

// A tab is not a space here, so trimming the right end stops at it and the tab stays in the
// result.
TEST(TrimTest, SpacesOnly) {
  std::string s = "  a b \t ";
  Trim(s);
  EXPECT_EQ(s, "a b \t");
  std::string blank = "   ";
  Trim(blank);
  EXPECT_EQ(blank, "");
  EXPECT_EQ(TrimLeft("  x  "), "x  ");
  EXPECT_EQ(TrimLeft("\tx"), "\tx");
}

// Words count from 1, and a run of delimiters separates like a single one: "2::5020//123" holds
// the words 2, 5020 and 123. Word 0 or a number past the last word gives an empty text.
TEST(ExtractWordTest, Table) {
  struct Case {
    unsigned n;
    const char* text;
    const char* want;
  } cases[] = {
      {0, "a b", ""},
      {1, "a b", "a"},
      {2, "   A   B  ", "B"},
      {3, "   A   B  ", ""},
      {1, "", ""},
      {1, "    ", ""},
      {2, "one  two three", "two"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractWord(c.n, c.text, kSpace), c.want) << c.n << " " << c.text;
  const DelimiterSet addr = MakeDelimiters(":/.");
  EXPECT_EQ(ExtractWord(3, "2::5020//123", addr), "123");
}

TEST(WordCountTest, Table) {
  EXPECT_EQ(WordCount("", kSpace), 0u);
  EXPECT_EQ(WordCount("     ", kSpace), 0u);
  EXPECT_EQ(WordCount("  a  b c ", kSpace), 3u);
  EXPECT_EQ(WordCount("a,b,,c", MakeDelimiters(",")), 3u);
}

// Unlike word splitting, adjacent delimiters are counted one by one. In "set  x hello world" the
// two spaces after "set" already make two, so the rest starts at "x". With fewer than n delimiters
// the result is empty.
TEST(RestAfterTest, EveryOccurrenceCounts) {
  struct Case {
    const char* text;
    unsigned n;
    const char* want;
  } cases[] = {
      {"set x hello world", 2, "hello world"},
      {"set x  hello world", 2, " hello world"},
      {"set  x hello world", 2, "x hello world"},
      {"A  B C", 2, "B C"},
      {"abc", 0, "abc"},
      {"a b", 2, ""},
      {"a b", 1, "b"},
      {"a ", 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RestAfterSpaces(c.text, c.n), c.want) << c.text << " " << c.n;
  EXPECT_EQ(RestAfter("a,b,c", 1, ','), "b,c");
}

TEST(FirstCharTest, EmptyGivesZero) {
  EXPECT_EQ(FirstChar(""), '\0');
  EXPECT_EQ(FirstChar("xy"), 'x');
}

// An odd amount of fill puts the extra byte on the right: "ab" in width 5 needs 3 fill bytes, 1
// before and 2 after.
TEST(PaddingTest, Table) {
  EXPECT_EQ(PadCh("ab", '.', 5), "ab...");
  EXPECT_EQ(LeftPadCh("ab", '.', 5), "...ab");
  EXPECT_EQ(CenterCh("ab", '.', 5), ".ab..");
  EXPECT_EQ(CenterCh("ab", '.', 6), "..ab..");
  EXPECT_EQ(CenterCh("", '-', 3), "---");
  EXPECT_EQ(Pad("a", 3), "a  ");
  EXPECT_EQ(LeftPad("a", 3), "  a");
  EXPECT_EQ(Center("a", 3), " a ");
  // Never shortened.
  EXPECT_EQ(PadCh("abcdef", '.', 3), "abcdef");
  EXPECT_EQ(LeftPadCh("abcdef", '.', 3), "abcdef");
  EXPECT_EQ(CenterCh("abcdef", '.', 3), "abcdef");
  EXPECT_EQ(PadCh("ab", '.', 0), "ab");
  // Results stay within the text limit.
  EXPECT_EQ(PadCh("ab", '.', 400).size(), kMaxText);
}

// The whole text has to be a number: leading spaces, one sign and a "$" for hex are accepted,
// while a trailing space or letter gives 0. Out of range also gives 0 rather than wrapping, so
// "$80000000" does not turn into INT32_MIN. A caller cannot tell a rejected text from a real "0".
TEST(StrToLongTest, AcceptsAndRejects) {
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"12", 12},
      {"   12", 12},
      {"-5", -5},
      {"+7", 7},
      {"$ff", 255},
      {"$FF", 255},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"$80000000", 0},
      {"12abc", 0},
      {"12 ", 0},
      {"-", 0},
      {"+", 0},
      {"$", 0},
      {"   ", 0},
      {"1 2", 0},
      {"$fg", 0},
      {"0x10", 0},
      {"--1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToLong(c.text), c.want) << '"' << c.text << '"';
}

// 70000 - 65536 = 4464, and 65535 has all 16 bits set, which is -1 as a signed value.
TEST(StrToIntTest, KeepsLow16Bits) {
  EXPECT_EQ(StrToInt("70000"), 4464);
  EXPECT_EQ(StrToInt("65535"), -1);
  EXPECT_EQ(StrToInt("-1"), -1);
  EXPECT_EQ(StrToInt("x"), 0);
}

TEST(NumberTextTest, LongToStrAndHex) {
  EXPECT_EQ(LongToStr(0), "0");
  EXPECT_EQ(LongToStr(-42), "-42");
  EXPECT_EQ(LongToStr(INT32_MIN), "-2147483648");
  EXPECT_EQ(HexWord(0xBEEF), "beef");
  EXPECT_EQ(HexWord(0x0A), "000a");
  EXPECT_EQ(HexLong(254), "000000fe");
  EXPECT_EQ(HexLong(0xABD8DFB2u), "abd8dfb2");
}

// The sign is not counted as a digit; otherwise "-100" would come out as "-,100".
TEST(GroupThousandsTest, WithSigns) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},           {"7", "7"},
      {"999", "999"},     {"1000", "1,000"},
      {"123456", "123,456"}, {"1234567", "1,234,567"},
      {"-100", "-100"},   {"-1234", "-1,234"},
      {"-100000", "-100,000"}, {"-2147483648", "-2,147,483,648"},
  };
  for (const Case& c : cases) EXPECT_EQ(GroupThousands(c.in), c.want) << c.in;
  EXPECT_EQ(FormatThousands(-1000000), "-1,000,000");
  EXPECT_EQ(FormatThousands(12), "12");
}

// The return value tells whether anything was replaced. An empty search text matches nowhere, so
// the text stays as it is.
TEST(ReplaceAllTest, IgnoresCaseAndNeverRescans) {
  struct Case {
    const char* text;
    const char* find;
    const char* repl;
    const char* want;
    bool replaced;
  } cases[] = {
      {"Hi @NAME and @name", "@Name", "Bob", "Hi Bob and Bob", true},
      // The replacement holds the search text: one insertion per original
      // occurrence, none of them searched again.
      {"@x @x", "@x", "[@x]", "[@x] [@x]", true},
      {"aa", "a", "aa", "aaaa", true},
      {"abc", "b", "", "ac", true},
      {"bbb", "b", "", "", true},
      {"abc", "z", "y", "abc", false},
      {"abc", "", "y", "abc", false},
      {"", "a", "b", "", false},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(ReplaceAll(s, c.find, c.repl), c.replaced) << c.text;
    EXPECT_EQ(s, c.want) << c.text;
  }
}

// Two insertions of 200 bytes would make 400, of which the first 255 are kept.
TEST(ReplaceAllTest, ResultCutAt255) {
  std::string s = "@a@a";
  EXPECT_TRUE(ReplaceAll(s, "@a", std::string(200, 'x')));
  EXPECT_EQ(s, std::string(255, 'x'));
}

// The whole text must match, with regard to case. "*A?" fails on "ABA" because no A has exactly
// one byte after it, while "A?*" matches "A" because the run "?*" shrinks to "*", which may match
// nothing. The last case has many ways to divide the A's among the stars, so a matcher that tried
// them all would take far too long.
TEST(WildMatchTest, Table) {
  struct Case {
    const char* text;
    const char* pattern;
    bool want;
  } cases[] = {
      {"", "*", true},
      {"", "", true},
      {"", "?", false},
      {"ABC", "AB", false},
      {"ABC", "ABC", true},
      {"abc", "ABC", false},
      {"ABCD", "?B", false},
      {"ABCD", "A?C", false},
      {"ABC", "A?C", true},
      {"ABAB", "*AB", true},
      {"A1A1", "*A?", true},
      {"ABA", "*A?", false},
      // Runs holding a "*" are cleaned to one "*" before matching.
      {"A", "A?*", true},
      {"A", "A*?", true},
      {"B", "?*B", true},
      {"AB", "A??", false},
      {"ABC", "A??", true},
      {"JOHN SMITH", "*SMITH", true},
      {"JOHN SMITH", "J*N S*", true},
      {"JOHN SMITH", "*SMIT", false},
      {"ROBOT", "R*B*T", true},
      {"ROBOT", "R*X*T", false},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "*A*A*A*A*A*A*A*A*A*A*A*A*A*B", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildMatch(c.text, c.pattern), c.want) << '"' << c.text << "\" ~ \"" << c.pattern << '"';
  }
}

TEST(ZeroTerminatedTest, Operations) {
  // Large enough for the 255 bytes StrToZ keeps and the terminating NUL.
  char buf[300];
  StrToZ(buf, "abc");
  EXPECT_EQ(ZLen(buf), 3u);
  EXPECT_EQ(ZToStr(buf), "abc");
  ZCat(buf, "de");
  EXPECT_EQ(ZToStr(buf), "abcde");
  std::string long_text(280, 'q');
  StrToZ(buf, long_text);
  EXPECT_EQ(ZToStr(buf), std::string(255, 'q'));
  StrToZ(buf, "");
  EXPECT_EQ(ZLen(buf), 0u);

  EXPECT_EQ(ZCompare("abc", "abd", 2), 0);
  EXPECT_LT(ZCompare("abc", "abd", 3), 0);
  EXPECT_EQ(ZCompare("ab", "ab", 10), 0);
  // The comparison ends at the first difference, here the NUL of "ab" against 'c', and returns 0 -
  // 'c'.
  EXPECT_EQ(ZCompare("ab", "abc", 10), -'c');
  // Bytes compare as unsigned: 240 - 16 = 224. As signed chars the result would be -32 and the
  // order reversed.
  EXPECT_EQ(ZCompare("\xF0", "\x10", 1), 0xF0 - 0x10);
}

}  // namespace
}  // namespace tolkar
