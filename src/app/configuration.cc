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

void ReadFromLine(const std::string& line, RunState& state) {
  const std::string rest = ValueAfter(line, "@from");
  static const DelimiterSet kComma = MakeDelimiters(",");
  // A rejected address leaves the earlier one in place.
  ParseAddress(ExtractWord(1, rest, kComma), state.FromAddress);
  state.FromName = RestAfter(rest, 1, ',');
}

void ApplyLine(const std::string& raw, RunState& state) {
  const std::string line = ClipText(raw);
  if (StartsWith(line, ";")) return;
  if (StartsWith(line, "@base")) {
    state.BaseSpec = ValueAfter(line, "@base");
  } else if (StartsWith(line, "@subj")) {
    state.Subject = ValueAfter(line, "@subj");
  } else if (StartsWith(line, "@to")) {
    state.ToList.push_back(UpperCase(ValueAfter(line, "@to")));
  } else if (StartsWith(line, "@twit")) {
    state.TwitList.push_back(UpperCase(ValueAfter(line, "@twit")));
  } else if (StartsWith(line, "@from")) {
    ReadFromLine(line, state);
  } else if (StartsWith(line, "@data")) {
    state.DataFileName = ValueAfter(line, "@data");
    state.HasDataFile = true;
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
  std::string line;
  while (file.ReadLine(line)) ApplyLine(line, state);
  file.Close();
  return true;
}

}  // namespace tolkar
