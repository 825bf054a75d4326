/*
 * Looks up character sets by name, measures text in characters and converts it between sets. A
 * control line goes through CharsetOfLine to FindCharset, which returns a pointer into one
 * constant table; those pointers stay valid for the whole run. Two such sets make a
 * CharsetConverter, which holds an iconv descriptor for its lifetime and reuses it for each text.
 * One UTF-8 sequence check serves validation, counting and the converter's error handling, so they
 * agree on what a character is.
 */
#include "support/charset.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>

#include "support/text.h"

namespace tolkar {

namespace {

// Level 4 must stay with UTF-8 alone, because IsUtf8Set decides by the level and not by the name.
constexpr std::array<Charset, 17> kSets = {{
    {"ASCII", 1, "ASCII"},
    {"CP437", 2, "CP437"},
    {"CP850", 2, "CP850"},
    {"CP852", 2, "CP852"},
    {"CP865", 2, "CP865"},
    {"CP866", 2, "CP866"},
    {"CP1250", 2, "CP1250"},
    {"CP1251", 2, "CP1251"},
    {"CP1252", 2, "CP1252"},
    {"CP10000", 2, "MACINTOSH"},
    {"KOI8-R", 2, "KOI8-R"},
    {"KOI8-U", 2, "KOI8-U"},
    {"LATIN-1", 2, "ISO-8859-1"},
    {"LATIN-2", 2, "ISO-8859-2"},
    {"LATIN-5", 2, "ISO-8859-9"},
    {"LATIN-9", 2, "ISO-8859-15"},
    {"UTF-8", 4, "UTF-8"},
}};

// Old identifiers still met in messages, and the names sysops know the
// LATIN sets by.
struct Alias {
  std::string_view name;
  // Must be an identifier from kSets, since FindCharset looks it up there and does not follow one
  // alias to another.
  std::string_view set;
};
constexpr Alias kAliases[] = {
    {"IBMPC", "CP437"},         {"+7_FIDO", "CP866"},      {"MAC", "CP10000"},
    {"ISO-8859-1", "LATIN-1"},  {"ISO-8859-2", "LATIN-2"}, {"ISO-8859-9", "LATIN-5"},
    {"ISO-8859-15", "LATIN-9"},
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpCaseAscii(static_cast<unsigned char>(x)) ==
                  UpCaseAscii(static_cast<unsigned char>(y));
         });
}

const Charset* SetNamed(std::string_view name) {
  for (const Charset& set : kSets) {
    if (SameIgnoringCase(set.Name, name)) return &set;
  }
  return nullptr;
}

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0
// when there is none.
std::size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Continuation bytes, 0xC0, 0xC1 and everything above 0xF4 cannot start a sequence.
    return 0;
  }
  // The size test comes first, so that b(1) and the loop below never read past the end. E2 82
  // without its third byte gives 0.
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

const Charset* FindCharset(std::string_view name) {
  if (const Charset* set = SetNamed(name)) return set;
  for (const Alias& alias : kAliases) {
    if (SameIgnoringCase(alias.name, name)) return SetNamed(alias.set);
  }
  return nullptr;
}

const Charset* CharsetOfLine(std::string_view line) {
  std::string_view rest;
  if (line.starts_with(kChrsPrefix)) {
    // sizeof counts the closing NUL, hence the - 1. For "\x01CHRS: CP866 2" the rest is " CP866 2"
    // and its first word CP866; the level in the line is not looked at.
    rest = line.substr(sizeof(kChrsPrefix) - 1);
  } else if (line.starts_with(kCharsetPrefix)) {
    rest = line.substr(sizeof(kCharsetPrefix) - 1);
  } else {
    return nullptr;
  }
  static const DelimiterSet kBlanks = MakeDelimiters(" \t");
  return FindCharset(ExtractWord(1, rest, kBlanks));
}

// Writes the table's own identifier, so a set found as IBMPC is declared as CP437.
std::string ChrsLine(const Charset& set) {
  return std::string(kChrsPrefix) + " " + std::string(set.Name) + " " + LongToStr(set.Level);
}

bool IsUtf8Set(const Charset& set) { return set.Level == 4; }

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = Utf8SequenceLength(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::size_t BytesOfChars(std::string_view text, std::size_t chars, bool utf8) {
  if (!utf8) return std::min(chars, text.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < chars && at < text.size(); ++i) {
    // A broken byte counts as one character, and the minimum of 1 keeps the loop moving. With the
    // bytes C3 A9 41, one character takes 2 bytes and two take 3. A sequence is never split, and
    // the result never exceeds the text size.
    at += std::max<std::size_t>(1, Utf8SequenceLength(text.substr(at)));
  }
  return at;
}

std::size_t CharCount(std::string_view text, bool utf8) {
  if (!utf8) return text.size();
  std::size_t n = 0;
  while (!text.empty()) {
    text.remove_prefix(std::max<std::size_t>(1, Utf8SequenceLength(text)));
    ++n;
  }
  return n;
}

CharsetConverter::CharsetConverter(const Charset& from, const Charset& to)
    : from_utf8_(IsUtf8Set(from)) {
  // Without a descriptor handle_ stays null, and Convert returns the text as it came.
  if (&from == &to || from.IconvName == to.IconvName) return;
  const std::string to_name(to.IconvName), from_name(from.IconvName);
  // iconv_open takes the target first. It needs NUL-terminated names, which a string_view does not
  // promise, hence the copies.
  iconv_t cd = iconv_open(to_name.c_str(), from_name.c_str());
  if (cd != reinterpret_cast<iconv_t>(-1)) handle_ = cd;
}

CharsetConverter::~CharsetConverter() {
  if (handle_ != nullptr) iconv_close(static_cast<iconv_t>(handle_));
}

std::string CharsetConverter::Convert(std::string_view text) {
  if (handle_ == nullptr) return std::string(text);
  iconv_t cd = static_cast<iconv_t>(handle_);
  // The descriptor keeps state between calls, so anything left from an earlier text is cleared.
  // For the same reason one converter must not be used by two threads at once.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh start
  std::string out;
  out.reserve(text.size() * 2);
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char buf[512];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    // Saved at once, because the append below may change errno.
    const int error = errno;
    // Even a failed call may have converted something first; that output is kept before the error
    // is handled. With E2BIG only the buffer was full, and the loop goes on from where iconv left
    // the input.
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (rc != static_cast<std::size_t>(-1) || error == E2BIG) continue;
    // A character the target lacks (EILSEQ), bytes that are no character
    // (EILSEQ), or a sequence cut off at the end (EINVAL): one "?", and on
    // after the character or the byte.
    out.push_back('?');
    // A euro sign, E2 82 AC, that the target lacks is skipped as 3 bytes and gives one "?". Cut
    // off as E2 82, its length is 0, raised to 1 below, so each of the two bytes gives its own
    // "?".
    std::size_t skip = from_utf8_ ? Utf8SequenceLength(std::string_view(in, in_left)) : 1;
    skip = std::clamp<std::size_t>(skip, 1, in_left);
    in += skip;
    in_left -= skip;
  }
  char* o = buf;
  std::size_t o_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &o_left);  // a stateful target's closing bytes
  out.append(buf, static_cast<std::size_t>(o - buf));
  return out;
}

}  // namespace tolkar
