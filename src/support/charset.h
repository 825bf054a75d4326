#pragma once

// Character sets of message texts: the identifiers and levels that a CHRS
// control line names ("\x01CHRS: CP866 2"), and the conversion of texts
// from one set to another through the C library's iconv.
//
// The sets known are those FidoNet software writes: ASCII (level 1), the
// 8-bit sets CP437, CP850, CP852, CP865, CP866, CP1250, CP1251, CP1252,
// CP10000, KOI8-R, KOI8-U, LATIN-1, LATIN-2, LATIN-5, LATIN-9 (level 2) and
// UTF-8 (level 4). Names are found without regard to ASCII case; the old
// identifiers IBMPC, +7_FIDO and MAC, and the ISO-8859-n names of the LATIN
// sets, name the same sets. Every other name is unknown: a text that names
// one is taken as it stands.
//
// A conversion never fails: what the target set cannot show, and bytes
// that are not a character of the source set (a cut or broken UTF-8
// sequence), become one "?" each.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolkar {

struct Charset {
  std::string_view Name;       // the identifier a CHRS line writes
  int Level = 0;               // the level a CHRS line writes
  std::string_view IconvName;  // the name iconv knows the set by
};

// The set of that identifier or old name; nullptr when it is not known.
const Charset* FindCharset(std::string_view name);

// The set a CHRS (or CHARSET) control line names: its first word after the
// keyword, "\x01CHRS: LATIN-1 2" is LATIN-1. nullptr for a line of another
// kind and for a set that is not known.
const Charset* CharsetOfLine(std::string_view line);

// The control line that declares `set`: "\x01CHRS: " + name + " " + level.
std::string ChrsLine(const Charset& set);

// The prefixes of the control lines that name a message's set.
inline constexpr char kChrsPrefix[] =
    "\x01"
    "CHRS:";
inline constexpr char kCharsetPrefix[] =
    "\x01"
    "CHARSET:";

bool IsUtf8Set(const Charset& set);

// Whether every byte is below 0x80.
bool IsAscii(std::string_view text);
// Whether the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);
// The number of bytes the first `chars` characters of `text` take: in a
// UTF-8 text a character is a whole sequence (a byte that is not part of a
// well-formed one counts alone), otherwise every byte is one. The whole
// text when it has fewer characters.
std::size_t BytesOfChars(std::string_view text, std::size_t chars, bool utf8);
// The number of characters of `text`, counted as BytesOfChars counts them.
std::size_t CharCount(std::string_view text, bool utf8);

// Converts texts from one set to another. Made for a pair of sets; when
// they are the same, or iconv cannot convert between them, texts pass
// unchanged (Converts() tells which).
class CharsetConverter {
 public:
  CharsetConverter(const Charset& from, const Charset& to);
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  bool Converts() const { return handle_ != nullptr; }
  // The text in the target set; "?" for each character the target cannot
  // show and for each byte that is no character of the source.
  std::string Convert(std::string_view text);

 private:
  void* handle_ = nullptr;  // the iconv descriptor, when one is open
  bool from_utf8_ = false;
};

}  // namespace tolkar
