#include "app/configuration.h"

#include <string_view>

#include "support/charset.h"
#include "support/runtime.h"
#include "support/text.h"

namespace tolkar {

namespace {

bool StartsWith(const std::string& line, std::string_view prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

// The value of a keyword line: everything after the keyword and the one
// separator character that follows it; empty when the line ends before.
std::string ValueAfter(const std::string& line, std::string_view keyword) {
  const std::size_t start = keyword.size() + 1;
  return line.size() > start ? line.substr(start) : std::string();
}

void Warn(const std::string& text) { ErrorWrite("Warning: " + text + "\r\n"); }

// A warning about one line of the configuration file.
void Warn(const std::string& file_name, int32_t line_number, const std::string& text) {
  Warn(file_name + ":" + LongToStr(line_number) + ": " + text);
}

// What the reader saw, for the warnings about a configuration that cannot
// work as meant.
struct Seen {
  bool from = false;
  bool from_parsed = false;
  bool subject = false;
  // The texts that go into replies or are matched against names (patterns,
  // the sender's name, subject, origin, template), for their character set:
  // the first line whose text has a byte above 0x7F, and the first whose
  // text is not UTF-8 (0: none).
  int32_t first_8bit_line = 0;
  int32_t first_non_utf8_line = 0;
  int32_t charset_line = 0;  // the "@charset" line that holds

  void NoteText(const std::string& text, int32_t line_number) {
    if (first_8bit_line == 0 && !IsAscii(text)) first_8bit_line = line_number;
    if (first_non_utf8_line == 0 && !IsValidUtf8(text)) first_non_utf8_line = line_number;
  }
  // Whether those texts are UTF-8 with at least one character beyond ASCII.
  bool TextIsUtf8() const { return first_8bit_line != 0 && first_non_utf8_line == 0; }
};

// Where the reader is: the file and the number of the line (from 1).
struct Place {
  const std::string& file_name;
  int32_t line_number;
};

void ReadFromLine(const std::string& line, RunState& state, Seen& seen, const Place& at) {
  const std::string rest = ValueAfter(line, "@from");
  static const DelimiterSet kComma = MakeDelimiters(",");
  // A rejected address leaves the earlier one in place.
  const std::string address = ExtractWord(1, rest, kComma);
  FidoAddress parsed = state.FromAddress;
  const bool ok = ParseAddress(address, parsed);
  state.FromAddress = parsed;
  seen.from = true;
  if (ok) {
    seen.from_parsed = true;
  } else {
    Warn("the address \"" + address + "\" of \"" + line + "\" does not parse");
  }
  if (rest.find(',') == std::string::npos) {
    Warn("\"" + line + "\" has no comma before a name: replies are signed with an empty name");
  }
  state.FromName = RestAfter(rest, 1, ',');
  seen.NoteText(state.FromName, at.line_number);
}

// "@charset NAME": the area's character set, by its first word (so the
// form of a CHRS line, "CP866 2", is taken too).
void ReadCharsetLine(const std::string& line, RunState& state, Seen& seen, const Place& at) {
  static const DelimiterSet kBlanks = MakeDelimiters(" \t");
  const std::string name = ExtractWord(1, ValueAfter(line, "@charset"), kBlanks);
  state.AreaCharset = FindCharset(name);
  seen.charset_line = at.line_number;
  if (state.AreaCharset == nullptr) {
    Warn(at.file_name, at.line_number,
         "\"" + name + "\" is no character set known here: replies carry no CHRS line and " +
             "nothing is converted");
  }
}

// The texts of a UTF-8 configuration in the area's 8-bit set.
void ConvertTexts(RunState& state, CharsetConverter& converter) {
  const auto convert = [&](std::string& text) { text = ClipText(converter.Convert(text)); };
  for (std::vector<std::string>* list : {&state.ToList, &state.TwitList, &state.ReplyTemplate}) {
    for (std::string& text : *list) convert(text);
  }
  for (std::string* text : {&state.FromName, &state.Subject, &state.OriginText}) convert(*text);
}

// The warnings about the character set of the configuration's texts, and
// their conversion to the area's set when they are UTF-8 and it is not.
void SettleCharset(RunState& state, const Seen& seen, const std::string& file_name) {
  const Charset* area = state.AreaCharset;
  if (area == nullptr) {
    if (seen.charset_line == 0 && seen.TextIsUtf8()) {
      Warn(file_name, seen.first_8bit_line,
           "the configuration is UTF-8 and has no @charset line: its names and patterns do not "
           "match names written in an 8-bit character set, and replies carry its UTF-8 text "
           "without a CHRS line");
    }
    return;
  }
  if (IsUtf8Set(*area)) {
    if (seen.first_non_utf8_line != 0) {
      Warn(file_name, seen.first_non_utf8_line,
           "the text is not UTF-8, but the area's character set is: it goes into replies as it "
           "stands");
    }
    return;
  }
  if (seen.TextIsUtf8()) {
    static const Charset& kUtf8 = *FindCharset("UTF-8");
    CharsetConverter converter(kUtf8, *area);
    if (!converter.Converts()) {
      Warn(file_name, seen.charset_line,
           "the C library cannot convert UTF-8 to " + std::string(area->Name) +
               ": the texts go into replies as they stand");
    }
    ConvertTexts(state, converter);
  }
}

// A value that ends in blanks is taken with them, which is seldom meant:
// "@to Robot " matches no "Robot", "@base Fmail " names another directory.
std::string CheckedValue(const std::string& line, std::string_view keyword) {
  std::string value = ValueAfter(line, keyword);
  if (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
    Warn("the value of \"" + line + "\" ends in blanks, which are part of it");
  }
  return value;
}

// Patterns are kept as written until the whole file is read, and
// upper-cased then, once their character set is settled.
void ApplyLine(const std::string& raw, RunState& state, Seen& seen, const Place& at) {
  const std::string line = ClipText(raw);
  const auto text = [&](std::string value) {
    seen.NoteText(value, at.line_number);
    return value;
  };
  if (StartsWith(line, ";")) return;
  if (StartsWith(line, "@base")) {
    state.BaseSpec = CheckedValue(line, "@base");
  } else if (StartsWith(line, "@subj")) {
    state.Subject = text(CheckedValue(line, "@subj"));
    seen.subject = true;
  } else if (StartsWith(line, "@to")) {
    state.ToList.push_back(text(CheckedValue(line, "@to")));
  } else if (StartsWith(line, "@twit")) {
    state.TwitList.push_back(text(CheckedValue(line, "@twit")));
  } else if (StartsWith(line, "@from")) {
    CheckedValue(line, "@from");
    ReadFromLine(line, state, seen, at);
  } else if (StartsWith(line, "@data")) {
    state.DataFileName = CheckedValue(line, "@data");
    state.HasDataFile = true;
  } else if (StartsWith(line, "@netmail")) {
    state.Netmail = true;
  } else if (StartsWith(line, "@origin")) {
    state.OriginText = text(CheckedValue(line, "@origin"));
    state.HasOrigin = true;
  } else if (StartsWith(line, "@log")) {
    state.LogFileName = CheckedValue(line, "@log");
    state.HasLog = true;
  } else if (StartsWith(line, "@serials")) {
    state.SerialsFileName = CheckedValue(line, "@serials");
    state.HasSerialsFile = !state.SerialsFileName.empty();
    if (!state.HasSerialsFile) Warn("\"" + line + "\" names no file: the default one is used");
  } else if (StartsWith(line, "@charset")) {
    CheckedValue(line, "@charset");
    ReadCharsetLine(line, state, seen, at);
  } else {
    state.ReplyTemplate.push_back(text(line));
  }
}

}  // namespace

bool ReadConfiguration(const std::string& file_name, RunState& state) {
  TextFile file;
  if (!file.Open(file_name)) {
    ConsoleWrite("Unable to open " + file_name + ", rc=#" +
                 HexLong(static_cast<uint32_t>(file.LastError())));
    return false;
  }
  Seen seen;
  std::string line;
  for (int32_t n = 1; file.ReadLine(line); ++n) ApplyLine(line, state, seen, Place{file_name, n});
  file.Close();
  SettleCharset(state, seen, file_name);
  for (std::vector<std::string>* patterns : {&state.ToList, &state.TwitList}) {
    for (std::string& pattern : *patterns) UpperCaseInPlace(pattern);
  }
  if (state.ToList.empty()) Warn("no @to line: no message can be selected");
  if (!seen.from) {
    Warn("no @from line: replies are sent from 0:0/0.0, signed with an empty name");
  } else if (!seen.from_parsed) {
    Warn("no @from address parses: replies are sent from " + FormatAddress4D(state.FromAddress));
  }
  if (!seen.subject) Warn("no @subj line: replies have an empty subject");
  return true;
}

}  // namespace tolkar
