// Character sets: names and levels of the CHRS line, UTF-8 checks, and
// conversions through the C library. The expected bytes are those of the
// published code pages (CP866: "П" 0x8F, "р" 0xE0, "и" 0xA8, "в" 0xA2, "е"
// 0xA5, "т" 0xE2; LATIN-1: "é" 0xE9; CP437: "é" 0x82, "░" 0xB0).

#include "support/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace tolkar {
namespace {

// Six letters of two bytes each, so 12 bytes here against 6 in kPrivetCp866. The counts and
// lengths expected further down rest on this ratio.
const std::string kPrivetUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
const std::string kPrivetCp866 = "\x8F\xE0\xA8\xA2\xA5\xE2";

// Lookup ignores case and maps aliases to one set, so "+7_FIDO" and "cp866" both come back with
// the name CP866. A space within the name or a stray letter at its end makes it unknown, and so
// does an empty name.
TEST(CharsetTest, NamesAndLevels) {
  struct {
    const char* name;
    const char* want;  // nullptr: not known
    int level;
  } cases[] = {
      {"CP866", "CP866", 2},        {"cp866", "CP866", 2},
      {"+7_FIDO", "CP866", 2},      {"LATIN-1", "LATIN-1", 2},
      {"iso-8859-1", "LATIN-1", 2}, {"IBMPC", "CP437", 2},
      {"UTF-8", "UTF-8", 4},        {"utf-8", "UTF-8", 4},
      {"ASCII", "ASCII", 1},        {"KOI8-R", "KOI8-R", 2},
      {"MAC", "CP10000", 2},        {"LATIN-9", "LATIN-9", 2},
      {"CP 866", nullptr, 0},       {"", nullptr, 0},
      {"UTF8X", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Charset* set = FindCharset(c.name);
    if (c.want == nullptr) {
      EXPECT_EQ(set, nullptr);
      continue;
    }
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->Name, c.want);
    EXPECT_EQ(set->Level, c.level);
    // The line is made from the set found, not from the name asked: "IBMPC" gives "CHRS: CP437 2".
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // the C of CHRS is one.
    EXPECT_EQ(ChrsLine(*set), std::string("\x01"
                                          "CHRS: ") +
                                  c.want + " " + std::to_string(c.level));
  }
}

// The control byte has to come first. The blank after the colon and, for CHARSET, the level may be
// missing, while an unknown or absent set name gives nullptr, just as a line of another kind does.
TEST(CharsetTest, TheSetALineNames) {
  struct {
    const char* line;
    const char* want;  // nullptr: none
  } cases[] = {
      {"\x01"
       "CHRS: CP866 2",
       "CP866"},
      {"\x01"
       "CHRS: UTF-8 4",
       "UTF-8"},
      {"\x01"
       "CHRS:LATIN-1 2",
       "LATIN-1"},
      {"\x01"
       "CHARSET: LATIN-1",
       "LATIN-1"},
      {"\x01"
       "CHRS: NOSUCH 2",
       nullptr},
      {"\x01"
       "CHRS:",
       nullptr},
      {"CHRS: CP866 2", nullptr},  // a body line, not a control line
      {"\x01"
       "MSGID: 2:5020/1 12345678",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Charset* set = CharsetOfLine(c.line);
    if (c.want == nullptr) {
      EXPECT_EQ(set, nullptr);
    } else {
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->Name, c.want);
    }
  }
}

TEST(CharsetTest, Utf8Checks) {
  struct {
    const char* name;
    std::string text;
    bool valid;
    // Counted as UTF-8, a byte outside any well-formed sequence is one character. The CP866 bytes
    // split into 8F, E0 A8 A2, A5 and E2, hence 4.
    std::size_t chars;
  } cases[] = {
      {"empty", "", true, 0},
      {"ASCII", "Hello", true, 5},
      {"Cyrillic", kPrivetUtf8, true, 6},
      {"four bytes", "\xF0\x9F\x98\x80!", true, 2},
      // 0xE0 0xA8 0xA2 happens to be one well-formed sequence.
      {"CP866 bytes", kPrivetCp866, false, 4},
      {"overlong slash", "\xC0\xAF", false, 2},
      {"overlong three bytes", "\xE0\x80\xAF", false, 3},
      {"surrogate", "\xED\xA0\x80", false, 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, 4},
      {"cut at the end", "ab\xD0", false, 3},
      {"lone continuation",
       "a\x80"
       "b",
       false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
    EXPECT_EQ(CharCount(c.text, true), c.chars);
    EXPECT_EQ(CharCount(c.text, false), c.text.size());
    // The inverse of CharCount: asking for all the characters counted must give the whole length
    // back, also for broken text, so both functions have to step over bad bytes alike.
    EXPECT_EQ(BytesOfChars(c.text, c.chars, true), c.text.size());
  }
  EXPECT_TRUE(IsAscii("plain text\r"));
  EXPECT_FALSE(IsAscii(kPrivetCp866));
  // The first characters of a UTF-8 text are whole sequences.
  EXPECT_EQ(BytesOfChars(kPrivetUtf8, 2, true), 4u);
  // Without UTF-8 a character is a byte, so two of them cover just the first letter.
  EXPECT_EQ(BytesOfChars(kPrivetUtf8, 2, false), 2u);
  // A count beyond the end is cut to the length of the text.
  EXPECT_EQ(BytesOfChars("abc", 10, true), 3u);
}

// A character the target set lacks becomes one "?" whatever its length, so the two-byte é and the
// four-byte sign give one each. In broken UTF-8 each bad byte gives its own "?", so C0 AF turns
// into two.
TEST(CharsetTest, Conversions) {
  struct {
    const char* name;
    const char* from;
    const char* to;
    std::string text;
    std::string want;
  } cases[] = {
      {"UTF-8 to CP866", "UTF-8", "CP866", "Hi " + kPrivetUtf8 + "!", "Hi " + kPrivetCp866 + "!"},
      {"CP866 to UTF-8", "CP866", "UTF-8", kPrivetCp866, kPrivetUtf8},
      {"UTF-8 to LATIN-1", "UTF-8", "LATIN-1", "caf\xC3\xA9", "caf\xE9"},
      {"LATIN-1 to CP437", "LATIN-1", "CP437", "caf\xE9", "caf\x82"},
      {"what CP866 cannot show", "UTF-8", "CP866", "caf\xC3\xA9 \xF0\x9F\x98\x80.", "caf? ?."},
      {"what LATIN-1 cannot show", "CP866", "LATIN-1", "a" + kPrivetCp866 + "b", "a??????b"},
      {"box drawing into LATIN-1", "CP437", "LATIN-1", "[\xB0]", "[?]"},
      {"ASCII keeps ASCII only", "UTF-8", "ASCII", "a\xC3\xA9z", "a?z"},
      {"broken UTF-8", "UTF-8", "CP866",
       "a\xC0\xAF"
       "b\x80"
       "c",
       "a??b?c"},
      {"a sequence cut at the end", "UTF-8", "CP866", "ab\xD0", "ab?"},
      {"the same set", "CP866", "CP866", kPrivetCp866, kPrivetCp866},
      {"empty", "UTF-8", "CP866", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both names in a row must be known sets, as FindCharset answers nullptr for others.
    CharsetConverter converter(*FindCharset(c.from), *FindCharset(c.to));
    EXPECT_EQ(converter.Convert(c.text), c.want);
    // A converter serves any number of texts, each from a fresh start.
    EXPECT_EQ(converter.Convert(c.text), c.want);
  }
}

// 400 repeats make 4800 bytes of UTF-8 and 2400 of CP866, so the result is half or twice as long
// as its source. Nothing may be lost or doubled where a conversion has to go on with more room.
TEST(CharsetTest, LongTextsConvertWhole) {
  std::string utf8, cp866;
  for (int i = 0; i < 400; ++i) {
    utf8 += kPrivetUtf8;
    cp866 += kPrivetCp866;
  }
  CharsetConverter to_cp866(*FindCharset("UTF-8"), *FindCharset("CP866"));
  EXPECT_EQ(to_cp866.Convert(utf8), cp866);
  CharsetConverter to_utf8(*FindCharset("CP866"), *FindCharset("UTF-8"));
  EXPECT_EQ(to_utf8.Convert(cp866), utf8);
}

}  // namespace
}  // namespace tolkar
