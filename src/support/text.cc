/*
 * Works on byte strings with no state carried between calls; the shared data is constant, so calls
 * may come in any order. UpperCase and ReplaceAll fold through the same table: ReplaceAll folds
 * its key once and leaves the comparing to FindFolded. The short padding forms pass a space to the
 * general ones, and FormatThousands feeds LongToStr into GroupThousands. String operations that
 * can lengthen a text end in ClipText, or cut in place as ReplaceAll does. The buffer writers at
 * the end are given no size, so the caller must provide the room.
 */
#include "support/text.h"

#include <cstring>

namespace tolkar {

std::string ClipText(std::string s) {
  if (s.size() > kMaxText) s.resize(kMaxText);
  return s;
}

DelimiterSet MakeDelimiters(std::string_view chars) {
  DelimiterSet set;
  // Where char is signed, a byte from 0x80 up would turn into a huge index and the bitset would
  // throw; the cast keeps it within 0..255.
  for (char c : chars) set.set(static_cast<unsigned char>(c));
  return set;
}

namespace {

// The Cyrillic lower-case letters lie in two blocks at different distances from their capitals:
// 0xA0 - 0x20 gives 0x80, while 0xE0 - 0x50 gives 0x90, so the capitals form one run 0x80..0x9F.
constexpr unsigned char FoldOne(unsigned char c) {
  if (c >= 0x61 && c <= 0x7A) return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xA0 && c <= 0xAF) return static_cast<unsigned char>(c - 0x20);
  if (c >= 0xE0 && c <= 0xEF) return static_cast<unsigned char>(c - 0x50);
  if (c == 0xF1) return 0xF0;
  return c;
}

// Every name of the walk and every macro name is folded, so the folding is
// one table lookup a byte.
struct FoldTable {
  unsigned char upper[256];
  constexpr FoldTable() : upper() {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int c = 0; c < 256; ++c) upper[c] = FoldOne(static_cast<unsigned char>(c));
  }
};

// Being constexpr, the table is filled before any run-time initialisation, so static constructors
// may fold text too.
constexpr FoldTable kFold;

}  // namespace

unsigned char UpCaseChar(unsigned char c) { return kFold.upper[c]; }

std::string UpperCase(std::string_view s) {
  std::string out(s);
  UpperCaseInPlace(out);
  return out;
}

void UpperCaseInPlace(std::string& s) {
  for (char& c : s) c = static_cast<char>(UpCaseChar(static_cast<unsigned char>(c)));
}

unsigned char UpCaseAscii(unsigned char c) {
  if (c >= 0x61 && c <= 0x7A) return static_cast<unsigned char>(c - 0x20);
  return c;
}

unsigned char LowerCaseAscii(unsigned char c) {
  if (c >= 0x41 && c <= 0x5A) return static_cast<unsigned char>(c + 0x20);
  return c;
}

void Trim(std::string& s) {
  // The end is settled first and then bounds the search for the beginning, so a text of spaces
  // alone gives begin == end and comes out empty.
  std::size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  std::size_t begin = 0;
  while (begin < end && s[begin] == ' ') ++begin;
  s = s.substr(begin, end - begin);
}

std::string TrimLeft(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size() && s[begin] == ' ') ++begin;
  return std::string(s.substr(begin));
}

namespace {

bool IsDelim(const DelimiterSet& d, char c) { return d.test(static_cast<unsigned char>(c)); }

}  // namespace

std::string ExtractWord(unsigned n, std::string_view s, const DelimiterSet& delims) {
  std::string word;
  if (n == 0) return word;
  std::size_t i = 0;
  unsigned count = 0;
  // Each round skips one run of delimiters and walks one word, so adjacent delimiters never
  // produce an empty word. The word is copied only in the round that raises count to n, which is
  // also the last one.
  while (i < s.size() && count != n) {
    while (i < s.size() && IsDelim(delims, s[i])) ++i;
    if (i < s.size()) ++count;
    while (i < s.size() && !IsDelim(delims, s[i])) {
      if (count == n) word.push_back(s[i]);
      ++i;
    }
  }
  return ClipText(std::move(word));
}

unsigned WordCount(std::string_view s, const DelimiterSet& delims) {
  std::size_t i = 0;
  unsigned count = 0;
  while (i < s.size()) {
    while (i < s.size() && IsDelim(delims, s[i])) ++i;
    if (i < s.size()) ++count;
    while (i < s.size() && !IsDelim(delims, s[i])) ++i;
  }
  return count;
}

std::string RestAfter(std::string_view s, unsigned n, char c) {
  std::string out;
  unsigned count = 0;
  for (char ch : s) {
    // Tested before the comparison with c, so once n occurrences have passed, later ones are kept
    // as text. Adjacent ones count separately: "a  b" with n = 1 and a space leaves " b".
    if (count >= n) {
      out.push_back(ch);
    } else if (ch == c) {
      ++count;
    }
  }
  return ClipText(std::move(out));
}

std::string RestAfterSpaces(std::string_view s, unsigned n) { return RestAfter(s, n, ' '); }

char FirstChar(std::string_view s) { return s.empty() ? '\0' : s.front(); }

std::string Pad(std::string_view s, unsigned width) { return PadCh(s, ' ', width); }

std::string PadCh(std::string_view s, char fill, unsigned width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), fill);
  return ClipText(std::move(out));
}

std::string LeftPad(std::string_view s, unsigned width) { return LeftPadCh(s, ' ', width); }

std::string LeftPadCh(std::string_view s, char fill, unsigned width) {
  if (s.size() >= width) return ClipText(std::string(s));
  std::string out(width - s.size(), fill);
  out.append(s);
  return ClipText(std::move(out));
}

std::string Center(std::string_view s, unsigned width) { return CenterCh(s, ' ', width); }

std::string CenterCh(std::string_view s, char fill, unsigned width) {
  // Returning here also keeps the unsigned subtraction below from wrapping. For "ab" in width 5
  // the surplus is 3: one fill byte goes left and two go right.
  if (s.size() >= width) return ClipText(std::string(s));
  std::size_t surplus = width - s.size();
  std::string out(surplus / 2, fill);
  out.append(s);
  out.append(surplus - surplus / 2, fill);
  return ClipText(std::move(out));
}

std::string LongToStr(int32_t v) { return std::to_string(v); }

int32_t StrToLong(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  }
  if (i >= s.size()) return 0;  // no digits
  // The magnitude may reach 2^31 for the most negative value; anything
  // beyond is an overflow and gives 0.
  constexpr uint64_t kLimit = 0x80000000ull;
  // Gathered in 64 bits: value is at most 2^31 before each step, so multiplying by 16 and adding a
  // digit cannot overflow before the limit is checked.
  uint64_t value = 0;
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + digit;
    if (value > kLimit) return 0;
  }
  if (negative) return static_cast<int32_t>(-static_cast<int64_t>(value));
  // 2^31 is valid only with a minus sign: "-2147483648" is returned above, "2147483648" gives 0.
  if (value == kLimit) return 0;
  return static_cast<int32_t>(value);
}

int16_t StrToInt(std::string_view s) {
  // Going through unsigned types makes the cut plain: "65536" gives 0 and "40000" gives -25536.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(StrToLong(s)) & 0xFFFFu));
}

std::string HexWord(uint16_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(4, '0');
  // Filled from the lowest digit backwards, so leading zeros stay: 0xff gives "00ff".
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
    v = static_cast<uint16_t>(v >> 4);
  }
  return out;
}

std::string HexLong(uint32_t v) {
  return HexWord(static_cast<uint16_t>(v >> 16)) + HexWord(static_cast<uint16_t>(v & 0xFFFFu));
}

std::string GroupThousands(std::string_view s) {
  std::string reversed;  // built back to front, reversed at the end
  unsigned run = 0;
  for (std::size_t i = s.size(); i > 0; --i) {
    reversed.push_back(s[i - 1]);
    // The comma follows every third byte at once, even when nothing or only a sign is left in
    // front. "-123456" therefore becomes "-,123,456" and "123" becomes ",123"; the steps after the
    // reversal remove that comma.
    if (++run == 3) {
      reversed.push_back(',');
      run = 0;
    }
  }
  std::string out(reversed.rbegin(), reversed.rend());
  bool negative = !out.empty() && out.front() == '-';
  // The sign is taken off so that the comma behind it becomes a leading one, and is put back after
  // the commas are gone.
  if (negative) out.erase(0, 1);
  std::size_t commas = 0;
  while (commas < out.size() && out[commas] == ',') ++commas;
  out.erase(0, commas);
  if (negative) out.insert(out.begin(), '-');
  return ClipText(std::move(out));
}

std::string FormatThousands(int32_t v) { return GroupThousands(LongToStr(v)); }

namespace {

// Where `key`, already folded, first occurs in `s` at or after `from` when
// both are folded byte by byte (folding keeps every length, so positions in
// the folded text are positions in `s`).
std::size_t FindFolded(std::string_view s, std::size_t from, std::string_view key) {
  if (key.size() > s.size()) return std::string::npos;
  // Needs a key of at least one byte; ReplaceAll returns early for an empty one.
  const unsigned char first = static_cast<unsigned char>(key[0]);
  for (std::size_t i = from; i + key.size() <= s.size(); ++i) {
    if (UpCaseChar(static_cast<unsigned char>(s[i])) != first) continue;
    std::size_t j = 1;
    while (j < key.size() && UpCaseChar(static_cast<unsigned char>(s[i + j])) ==
                                 static_cast<unsigned char>(key[j])) {
      ++j;
    }
    if (j == key.size()) return i;
  }
  return std::string::npos;
}

}  // namespace

bool ReplaceAll(std::string& s, std::string_view find, std::string_view repl) {
  if (find.empty()) return false;
  // The key is a folded copy, so FindFolded folds only the searched side.
  const std::string key = UpperCase(find);
  bool replaced = false;
  std::size_t p = FindFolded(s, 0, key);
  while (p != std::string::npos) {
    replaced = true;
    s.replace(p, key.size(), repl);
    if (s.size() > kMaxText) s.resize(kMaxText);
    std::size_t q = p + repl.size();
    // The cut may have removed part of the insertion, and then nothing is left to search.
    // Otherwise the search resumes behind it: replacing "a" by "aa" in "aba" gives "aaba", goes on
    // at offset 2 and ends with "aabaa".
    if (q > s.size()) break;
    // Only the text after the insertion is searched again.
    p = FindFolded(s, q, key);
  }
  return replaced;
}

namespace {

// Every maximal run of "*" and "?" that holds a "*" becomes one "*".
std::string CleanPattern(std::string_view p) {
  std::string out;
  std::size_t i = 0;
  while (i < p.size()) {
    if (p[i] != '*' && p[i] != '?') {
      out.push_back(p[i++]);
      continue;
    }
    std::size_t j = i;
    bool star = false;
    while (j < p.size() && (p[j] == '*' || p[j] == '?')) {
      star = star || p[j] == '*';
      ++j;
    }
    if (star) {
      out.push_back('*');
    } else {
      out.append(p.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

}  // namespace

bool WildMatch(std::string_view text, std::string_view pattern) {
  if (pattern.find_first_of("*?") == std::string_view::npos) return text == pattern;
  const std::string p = CleanPattern(pattern);
  // Whether a whole-text match exists does not depend on the order in which
  // the runs of a "*" are tried, so the match keeps one resume point (the
  // last "*") instead of recursing: a pattern with many stars cannot make
  // it take exponential time.
  std::size_t ti = 0, pi = 0;
  std::size_t star_p = std::string::npos, star_t = 0;
  while (ti < text.size()) {
    // The star is tested before plain equality, since the text may itself contain a "*" byte that
    // would otherwise match it as a literal.
    if (pi < p.size() && p[pi] == '*') {
      star_p = pi++;
      star_t = ti;
    } else if (pi < p.size() && (p[pi] == '?' || p[pi] == text[ti])) {
      ++pi;
      ++ti;
    } else if (star_p != std::string::npos) {
      // On a mismatch the last star takes one more byte and the rest of the pattern starts over.
      // With "a*bd" on "abcbd", the first "b" fails at "c", the star grows to "bc", and "bd" then
      // matches.
      pi = star_p + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

void StrToZ(char* buf, std::string_view s) {
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!s.empty()) std::memcpy(buf, s.data(), s.size());
  buf[s.size()] = '\0';
}

std::string ZToStr(const char* buf) {
  // The limit is tested before the byte is read, so no more than kMaxText bytes are looked at and
  // a full buffer needs no terminator.
  std::size_t n = 0;
  while (n < kMaxText && buf[n] != '\0') ++n;
  return std::string(buf, n);
}

// buf must already be terminated and have room for both texts and one zero byte.
void ZCat(char* buf, const char* src) { std::strcat(buf, src); }

std::size_t ZLen(const char* buf) { return std::strlen(buf); }

// Bytes compare as unsigned, so 0x80 and above sort after ASCII. The comparison ends at a shared
// zero byte or after n bytes, and n = 0 counts as equal.
int ZCompare(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    if (ca == '\0') return 0;
  }
  return 0;
}

}  // namespace tolkar
