#include "app/configuration.h"

#include <string_view>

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

// What the reader saw, for the warnings about a configuration that cannot
// work as meant.
struct Seen {
  bool from = false;
  bool from_parsed = false;
  bool subject = false;
};

void ReadFromLine(const std::string& line, RunState& state, Seen& seen) {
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

// The value of a keyword that takes a count: a decimal number of at most
// nine digits. Anything else is reported and gives -1 (no limit), with
// `without` saying what that means.
int32_t CountValue(const std::string& line, std::string_view keyword, const std::string& without) {
  const std::string value = CheckedValue(line, keyword);
  if (value.empty() || value.size() > 9 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    Warn("the value of \"" + line + "\" is not a number: " + without);
    return -1;
  }
  return static_cast<int32_t>(std::stol(value));
}

void ApplyLine(const std::string& raw, RunState& state, Seen& seen) {
  const std::string line = ClipText(raw);
  if (StartsWith(line, ";")) return;
  if (StartsWith(line, "@base")) {
    state.BaseSpec = CheckedValue(line, "@base");
  } else if (StartsWith(line, "@subj")) {
    state.Subject = CheckedValue(line, "@subj");
    seen.subject = true;
  } else if (StartsWith(line, "@to")) {
    state.ToList.push_back(UpperCase(CheckedValue(line, "@to")));
  } else if (StartsWith(line, "@twit")) {
    state.TwitList.push_back(UpperCase(CheckedValue(line, "@twit")));
  } else if (StartsWith(line, "@from")) {
    CheckedValue(line, "@from");
    ReadFromLine(line, state, seen);
  } else if (StartsWith(line, "@data")) {
    state.DataFileName = CheckedValue(line, "@data");
    state.HasDataFile = true;
  } else if (StartsWith(line, "@netmail")) {
    state.Netmail = true;
  } else if (StartsWith(line, "@origin")) {
    state.OriginText = CheckedValue(line, "@origin");
    state.HasOrigin = true;
  } else if (StartsWith(line, "@log")) {
    state.LogFileName = CheckedValue(line, "@log");
    state.HasLog = true;
  } else if (StartsWith(line, "@maxage")) {
    state.MaxAgeDays = CountValue(line, "@maxage", "no age limit");
  } else if (StartsWith(line, "@maxreplies")) {
    state.MaxReplies = CountValue(line, "@maxreplies", "no limit on the replies of a run");
  } else if (StartsWith(line, "@serials")) {
    state.SerialsFileName = CheckedValue(line, "@serials");
    state.HasSerialsFile = !state.SerialsFileName.empty();
    if (!state.HasSerialsFile) Warn("\"" + line + "\" names no file: the default one is used");
  } else {
    state.ReplyTemplate.push_back(line);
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
  while (file.ReadLine(line)) ApplyLine(line, state, seen);
  file.Close();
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
