#include "msgbase/msg/msg_date.h"

#include <algorithm>
#include <cstdint>

#include "support/text.h"

namespace tolkar {

namespace {

std::string TwoChars(int32_t v) {
  std::string s = std::to_string(v);
  if (s.size() == 1) return "0" + s;
  return s.substr(0, 2);
}

// A word that is not a number reads as 0.
uint16_t Number(const std::string& word) { return static_cast<uint16_t>(StrToLong(word)); }

// The character at position k (from 1), or NUL past the end of the text.
char At(std::string_view s, std::size_t k) { return k <= s.size() ? s[k - 1] : '\0'; }

std::string_view DropFront(std::string_view s, std::size_t n) {
  return n >= s.size() ? std::string_view() : s.substr(n);
}

}  // namespace

std::string FormatMsgDate(const MsgDateTime& t) {
  std::string s = TwoChars(t.Day);
  s += ' ';
  s += MonthName(t.Month);
  s += ' ';
  s += TwoChars(YearToTwoDigits(t.Year));
  s += "  ";
  s += TwoChars(t.Hour);
  s += ':';
  s += TwoChars(t.Minute);
  s += ':';
  s += TwoChars(t.Second);
  return s;
}

void ParseMsgDate(std::string_view s, MsgDateTime& t) {
  t = MsgDateTime{};
  const DelimiterSet blanks = MakeDelimiters(" ");
  const DelimiterSet colons = MakeDelimiters(":");
  const DelimiterSet blanks_colons = MakeDelimiters(" :");
  int32_t year = 0;

  if (At(s, 3) == ' ') {
    std::size_t date_length = At(s, 11) == ' ' ? 11 : 10;
    std::string_view date = s.substr(0, std::min(date_length, s.size()));
    t.Day = Number(ExtractWord(1, date, blanks));
    t.Month = MonthFromName(ExtractWord(2, date, blanks));
    year = StrToLong(ExtractWord(3, date, blanks));
    std::string_view time = DropFront(s, date_length);
    t.Hour = Number(ExtractWord(1, time, colons));
    t.Minute = Number(ExtractWord(2, time, colons));
    t.Second = Number(ExtractWord(3, time, blanks_colons));
  } else if (At(s, 4) == ' ') {
    std::string_view rest = DropFront(s, 4);
    t.Day = Number(ExtractWord(1, rest, blanks));
    t.Month = MonthFromName(ExtractWord(2, rest, blanks));
    year = StrToLong(ExtractWord(3, rest, blanks));
    std::string_view time = DropFront(rest, 10);
    t.Hour = Number(ExtractWord(1, time, colons));
    t.Minute = Number(ExtractWord(2, time, colons));
  } else if (At(s, 3) == '-') {
    std::string flat(s);
    for (char& c : flat) {
      if (c == '-' || c == ':') c = ' ';
    }
    t.Day = Number(ExtractWord(1, flat, blanks));
    t.Month = Number(ExtractWord(2, flat, blanks));
    year = StrToLong(ExtractWord(3, flat, blanks));
    t.Hour = Number(ExtractWord(4, flat, blanks));
    t.Minute = Number(ExtractWord(5, flat, blanks));
    t.Second = Number(ExtractWord(6, flat, blanks));
  }

  // Only the low 16 bits are kept; the sum is formed in 64 bits so that a
  // year near the top of the 32-bit range cannot overflow on the way.
  const int64_t century = year >= 0 && year <= 70 ? 2000 : 1900;
  t.Year = static_cast<uint16_t>(static_cast<uint64_t>(century + year) & 0xFFFFu);
}

}  // namespace tolkar
