#pragma once

// The text toolkit every part of the program uses. Text values are byte
// strings of at most 255 bytes (kMaxText); every operation that would build a
// longer result keeps its first 255 bytes, through ClipText. Positions count
// from 1 where an operation takes one. None of these operations fails.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolkar {

inline constexpr std::size_t kMaxText = 255;

// The single place where a text is cut to the 255-byte limit.
std::string ClipText(std::string s);

// A set of byte values that separate words.
using DelimiterSet = std::bitset<256>;
DelimiterSet MakeDelimiters(std::string_view chars);

// Case folding. UpCaseChar folds ASCII a..z and the Cyrillic letters of code
// page 866 (0xA0..0xAF, 0xE0..0xEF, 0xF1); UpCaseAscii folds a..z only and
// LowerCaseAscii A..Z only (file names are matched that way).
unsigned char UpCaseChar(unsigned char c);
std::string UpperCase(std::string_view s);
void UpperCaseInPlace(std::string& s);
unsigned char UpCaseAscii(unsigned char c);
unsigned char LowerCaseAscii(unsigned char c);

// Trimming removes byte 32 only.
void Trim(std::string& s);
std::string TrimLeft(std::string_view s);

// The n-th word (from 1); empty when n is 0 or there are fewer words.
std::string ExtractWord(unsigned n, std::string_view s, const DelimiterSet& delims);
unsigned WordCount(std::string_view s, const DelimiterSet& delims);
// Everything after the n-th occurrence of c (each occurrence counts); the
// whole text when n is 0; empty when c occurs fewer than n times.
std::string RestAfter(std::string_view s, unsigned n, char c);
std::string RestAfterSpaces(std::string_view s, unsigned n);
// First byte, or 0 for the empty text.
char FirstChar(std::string_view s);

// Padding never shortens a text; otherwise the result has exactly `width`
// bytes. CenterCh puts an odd surplus fill byte on the right.
std::string Pad(std::string_view s, unsigned width);
std::string PadCh(std::string_view s, char fill, unsigned width);
std::string LeftPad(std::string_view s, unsigned width);
std::string LeftPadCh(std::string_view s, char fill, unsigned width);
std::string Center(std::string_view s, unsigned width);
std::string CenterCh(std::string_view s, char fill, unsigned width);

// Numbers. StrToLong: optional leading spaces, optional sign, then decimal
// digits or "$" and hex digits, running to the end and within int32 range;
// anything else gives 0. StrToInt keeps the low 16 bits.
std::string LongToStr(int32_t v);
int32_t StrToLong(std::string_view s);
int16_t StrToInt(std::string_view s);
std::string HexWord(uint16_t v);  // four lower-case hex digits
std::string HexLong(uint32_t v);  // eight lower-case hex digits
std::string GroupThousands(std::string_view s);
std::string FormatThousands(int32_t v);

// Replaces every occurrence of `find` (searched without regard to case
// through UpCaseChar) by `repl`, never rescanning inserted text; the result
// is cut at 255 bytes. Returns whether anything was replaced. An empty
// `find` never matches.
bool ReplaceAll(std::string& s, std::string_view find, std::string_view repl);

// Whole-text match with "?" (one byte) and "*" (any run); other bytes
// compare exactly. Runs of wildcards holding a "*" are cleaned to one "*"
// once, before matching.
bool WildMatch(std::string_view text, std::string_view pattern);

// Zero-terminated buffers.
void StrToZ(char* buf, std::string_view s);  // buf holds size()+1 bytes
std::string ZToStr(const char* buf);         // at most 255 bytes
void ZCat(char* buf, const char* src);
std::size_t ZLen(const char* buf);
int ZCompare(const char* a, const char* b, std::size_t n);

}  // namespace tolkar
