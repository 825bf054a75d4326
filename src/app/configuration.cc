#include "app/configuration.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "app/reply_composer.h"
#include "support/charset.h"
#include "support/path.h"
#include "support/text.h"
#include "support/text_file.h"
#include "template/macro_def.h"
#include "template/macro_processor.h"

namespace tolkar {

namespace {

bool StartsWith(std::string_view line, std::string_view prefix) {
  return line.compare(0, prefix.size(), prefix) == 0;
}

// The value of a keyword line: everything after the keyword and the one
// separator character that follows it; empty when the line ends before.
std::string ValueAfter(const std::string& line, std::string_view keyword) {
  const std::size_t start = keyword.size() + 1;
  return line.size() > start ? line.substr(start) : std::string();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads one part of an address: 1 to 5 digits worth at most 32767.
bool AddressPart(std::string_view text, std::size_t& at, int32_t& value) {
  const std::size_t start = at;
  value = 0;
  while (at < text.size() && IsDigit(text[at]) && at - start < 6) {
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  return at > start && at - start <= 5 && value <= 32767;
}

// Whether `text` is a whole address zone:net/node or zone:net/node.point,
// every part from 0 to 32767 and the zone from 1, optionally followed by
// "@domain" (which the address parser drops).
bool IsFullAddress(std::string_view text) {
  const std::size_t at_sign = text.find('@');
  if (at_sign != std::string_view::npos) text = text.substr(0, at_sign);
  std::size_t at = 0;
  int32_t zone = 0, net = 0, node = 0, point = 0;
  if (!AddressPart(text, at, zone) || zone < 1) return false;
  if (at >= text.size() || text[at++] != ':' || !AddressPart(text, at, net)) return false;
  if (at >= text.size() || text[at++] != '/' || !AddressPart(text, at, node)) return false;
  if (at < text.size() && (text[at++] != '.' || !AddressPart(text, at, point))) return false;
  return at == text.size();
}

class Reader;
using KeywordHandler = void (Reader::*)(const std::string& line);

struct Keyword {
  std::string_view name;
  KeywordHandler apply;
};

// Identifies a file being read, so that an include loop is seen whatever
// name leads to the file.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
};

class Reader {
 public:
  explicit Reader(RunState& state) : state_(state) { LearnTemplateNames(); }

  // Reads the configuration file itself; false when it cannot be opened.
  bool ReadMain(const std::string& name) {
    main_ = name;
    TextFile file;
    if (!file.Open(name)) {
      state_.Config.OpenError = file.LastError();
      return false;
    }
    ReadLines(file, name, FileIdOf(name));
    SettleCharset();
    // Patterns are kept as written until the whole file is read, and
    // upper-cased then, once their character set is settled.
    for (std::vector<std::string>* patterns : {&state_.ToList, &state_.TwitList}) {
      for (std::string& pattern : *patterns) UpperCaseInPlace(pattern);
    }
    CheckWhole();
    return true;
  }

  void ApplyBase(const std::string& line) {
    state_.BaseSpec = CheckedValue(line, "@base");
    state_.Config.Base = here_;
  }
  void ApplySubject(const std::string& line) {
    state_.Subject = Text(CheckedValue(line, "@subj"));
    seen_subject_ = true;
  }
  void ApplyTo(const std::string& line) {
    state_.ToList.push_back(Text(CheckedValue(line, "@to")));
  }
  void ApplyTwit(const std::string& line) {
    state_.TwitList.push_back(Text(CheckedValue(line, "@twit")));
  }
  void ApplyFrom(const std::string& line);
  void ApplyData(const std::string& line) {
    state_.DataFileName = CheckedValue(line, "@data");
    state_.HasDataFile = true;
    state_.Config.Data = here_;
  }
  void ApplyNetmail(const std::string&) { state_.Netmail = true; }
  void ApplyOrigin(const std::string& line) {
    state_.OriginText = Text(CheckedValue(line, "@origin"));
    state_.HasOrigin = true;
  }
  void ApplyLog(const std::string& line) {
    state_.LogFileName = CheckedValue(line, "@log");
    state_.HasLog = true;
    state_.Config.Log = here_;
  }
  void ApplyInclude(const std::string& line);
  void ApplySerials(const std::string& line) {
    state_.SerialsFileName = CheckedValue(line, "@serials");
    state_.HasSerialsFile = !state_.SerialsFileName.empty();
    if (!state_.HasSerialsFile) Warn("\"" + line + "\" names no file: the default one is used");
  }

  void ApplyCharset(const std::string& line);

 private:
  // A line of the files being read, with the "@include" line of the
  // configuration that led to it, for a diagnostic made after it was read.
  struct Spot {
    SourceLine where;
    SourceLine included_from;
    bool Known() const { return !where.file.empty(); }
  };
  Spot Here() const { return Spot{here_, reading_.size() > 1 ? first_include_ : SourceLine{}}; }

  void Note(Severity severity, std::string text, bool refuses, const SourceLine& where) {
    NoteAt(severity, std::move(text), refuses,
           Spot{where, reading_.size() > 1 ? first_include_ : SourceLine{}});
  }
  void NoteAt(Severity severity, std::string text, bool refuses, const Spot& at) {
    state_.Config.Diagnostics.push_back(
        Diagnostic{at.where, severity, std::move(text), at.included_from});
    if (refuses) state_.Config.Refused = true;
  }
  void WarnAt(const Spot& at, std::string text) {
    NoteAt(Severity::kWarning, std::move(text), false, at);
  }
  void Warn(std::string text) { Note(Severity::kWarning, std::move(text), false, here_); }
  void Refuse(std::string text) { Note(Severity::kError, std::move(text), true, here_); }

  static FileId FileIdOf(const std::string& name) {
    struct stat st {};
    if (::stat(ResolvePath(name).c_str(), &st) != 0) return FileId{};
    return FileId{st.st_dev, st.st_ino};
  }

  void ReadLines(TextFile& file, const std::string& name, const FileId& id) {
    reading_.push_back(id);
    std::string line;
    int32_t number = 0;
    while (file.ReadLine(line)) {
      here_ = SourceLine{name, ++number};
      ApplyLine(ClipText(line));
    }
    reading_.pop_back();
  }

  void ApplyLine(const std::string& line);
  void CheckTemplateLine(const std::string& line);

  // A text that goes into replies or is matched against names (patterns,
  // the sender's name, subject, origin, template lines), noted for its
  // character set: the first line whose text has a byte above 0x7F, and the
  // first whose text is not UTF-8.
  std::string Text(std::string value) {
    if (!first_8bit_.Known() && !IsAscii(value)) first_8bit_ = Here();
    if (!first_non_utf8_.Known() && !IsValidUtf8(value)) first_non_utf8_ = Here();
    return value;
  }
  // Whether those texts are UTF-8 with at least one character beyond ASCII.
  bool TextIsUtf8() const { return first_8bit_.Known() && !first_non_utf8_.Known(); }
  void SettleCharset();
  void ConvertTexts(CharsetConverter& converter);
  void LearnTemplateNames();

  // A value that ends in blanks is taken with them, which is seldom meant:
  // "@to Robot " matches no "Robot", "@base Fmail " names another directory.
  std::string CheckedValue(const std::string& line, std::string_view keyword) {
    std::string value = ValueAfter(line, keyword);
    if (!value.empty() && IsBlank(value.back())) {
      Warn("the value of \"" + line + "\" ends in blanks, which are part of it");
    }
    return value;
  }

  // What a configuration as a whole must have.
  void CheckWhole() {
    const SourceLine whole{main_, 0};
    if (state_.Config.Base.file.empty()) {
      Note(Severity::kError, "no @base line: there is no base to answer in", false, whole);
    }
    if (state_.ToList.empty()) {
      Note(Severity::kWarning, "no @to line: no message can be selected", false, whole);
    }
    if (!seen_from_) {
      Note(Severity::kError,
           "no @from line: replies need the address and name that sign them, as in "
           "\"@from 2:5020/1,Answering Machine\"",
           true, whole);
    }
    if (!seen_subject_) {
      Note(Severity::kWarning, "no @subj line: replies have an empty subject", false, whole);
    }
  }

  RunState& state_;
  std::string main_;
  SourceLine here_;
  // The "@include" line of the configuration file itself that the file
  // being read comes from.
  SourceLine first_include_;
  std::vector<FileId> reading_;  // the files being read, outermost first
  // Upper-cased names that the template language knows: the engine's own,
  // the composer's, and those the template's "@assign" lines defined.
  std::vector<std::string> template_names_;
  bool seen_from_ = false;
  bool seen_subject_ = false;
  Spot first_8bit_;
  Spot first_non_utf8_;
  Spot charset_line_;  // the "@charset" line that holds
};

// The keywords, in the order in which a line is tested against them: the
// first whose name begins the line decides.
constexpr Keyword kKeywords[] = {
    {"@base", &Reader::ApplyBase},       {"@subj", &Reader::ApplySubject},
    {"@to", &Reader::ApplyTo},           {"@twit", &Reader::ApplyTwit},
    {"@from", &Reader::ApplyFrom},       {"@data", &Reader::ApplyData},
    {"@netmail", &Reader::ApplyNetmail}, {"@origin", &Reader::ApplyOrigin},
    {"@log", &Reader::ApplyLog},         {"@include", &Reader::ApplyInclude},
    {"@serials", &Reader::ApplySerials}, {"@charset", &Reader::ApplyCharset},
};

void Reader::ApplyLine(const std::string& line) {
  if (StartsWith(line, ";")) return;
  for (const Keyword& k : kKeywords) {
    if (StartsWith(line, k.name)) {
      (this->*k.apply)(line);
      return;
    }
  }
  state_.ReplyTemplate.push_back(Text(line));
  CheckTemplateLine(line);
}

void Reader::ApplyFrom(const std::string& line) {
  const std::string rest = CheckedValue(line, "@from");
  static const DelimiterSet kComma = MakeDelimiters(",");
  // A rejected address leaves the earlier one in place, as the address
  // parser leaves it; the run is refused all the same.
  const std::string address = ExtractWord(1, rest, kComma);
  FidoAddress parsed = state_.FromAddress;
  ParseAddress(address, parsed);
  state_.FromAddress = parsed;
  seen_from_ = true;
  if (!IsFullAddress(address)) {
    Refuse("the @from address \"" + address +
           "\" is not zone:net/node or zone:net/node.point with every part from 0 to 32767 and "
           "a zone of 1 or more: replies would be sent from a wrong address");
  }
  state_.FromName = Text(RestAfter(rest, 1, ','));
  if (rest.find(',') == std::string::npos) {
    Refuse("\"" + line + "\" has no comma before a name: replies would be signed with no name");
  } else if (state_.FromName.find_first_not_of(" \t") == std::string::npos) {
    Refuse("\"" + line + "\" gives no name after the comma: replies would be signed with no name");
  } else if (IsBlank(state_.FromName.front())) {
    Warn("the @from name \"" + state_.FromName + "\" begins with a blank, which is part of it");
  }
}

void Reader::ApplyInclude(const std::string& line) {
  const std::string value = CheckedValue(line, "@include");
  if (value.empty()) {
    Refuse("an @include line names no file");
    return;
  }
  // A relative name starts at the directory of the file that names it.
  std::string name = NormalizeSeparators(value);
  const std::size_t cut = here_.file.rfind('/');
  if (name.front() != '/' && cut != std::string::npos) {
    name = here_.file.substr(0, cut + 1) + name;
  }
  if (static_cast<int>(reading_.size()) > kMaxIncludeDepth) {
    Refuse("\"" + line + "\" goes deeper than " + LongToStr(kMaxIncludeDepth) +
           " included files: it is skipped");
    return;
  }
  // Only a plain file is read: a directory, a device or a pipe (which
  // would wait for a writer) is not a configuration.
  struct stat st {};
  if (::stat(ResolvePath(name).c_str(), &st) != 0) {
    Refuse("unable to open the included file " + name + ", rc=#" +
           HexLong(static_cast<uint32_t>(errno)));
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    Refuse("the included file " + name + " is not a plain file: it is skipped");
    return;
  }
  TextFile file;
  if (!file.Open(name)) {
    Refuse("unable to open the included file " + name + ", rc=#" +
           HexLong(static_cast<uint32_t>(file.LastError())));
    return;
  }
  const FileId id{st.st_dev, st.st_ino};
  for (const FileId& open : reading_) {
    if (open == id) {
      Refuse("the included file " + name +
             " is being read already (the includes form a loop): it is skipped");
      return;
    }
  }
  const SourceLine from = here_;
  if (reading_.size() == 1) first_include_ = from;
  ReadLines(file, name, id);
  here_ = from;
}

// "@charset NAME": the area's character set, by its first word (so the
// form of a CHRS line, "CP866 2", is taken too).
void Reader::ApplyCharset(const std::string& line) {
  static const DelimiterSet kBlanks = MakeDelimiters(" \t");
  const std::string name = ExtractWord(1, CheckedValue(line, "@charset"), kBlanks);
  state_.AreaCharset = FindCharset(name);
  charset_line_ = Here();
  if (state_.AreaCharset == nullptr) {
    Warn("\"" + name +
         "\" is no character set known here: replies carry no CHRS line and nothing is converted");
  }
}

// The texts of a UTF-8 configuration in the area's 8-bit set.
void Reader::ConvertTexts(CharsetConverter& converter) {
  const auto convert = [&](std::string& text) { text = ClipText(converter.Convert(text)); };
  for (std::vector<std::string>* list : {&state_.ToList, &state_.TwitList, &state_.ReplyTemplate}) {
    for (std::string& text : *list) convert(text);
  }
  for (std::string* text : {&state_.FromName, &state_.Subject, &state_.OriginText}) convert(*text);
}

// The warnings about the character set of the configuration's texts, and
// their conversion to the area's set when they are UTF-8 and it is not.
void Reader::SettleCharset() {
  const Charset* area = state_.AreaCharset;
  if (area == nullptr) {
    if (!charset_line_.Known() && TextIsUtf8()) {
      WarnAt(first_8bit_,
             "the configuration is UTF-8 and has no @charset line: its names and patterns do not "
             "match names written in an 8-bit character set, and replies carry its UTF-8 text "
             "without a CHRS line");
    }
    return;
  }
  if (IsUtf8Set(*area)) {
    if (first_non_utf8_.Known()) {
      WarnAt(first_non_utf8_,
             "the text is not UTF-8, but the area's character set is: it goes into replies as it "
             "stands");
    }
    return;
  }
  if (TextIsUtf8()) {
    static const Charset& kUtf8 = *FindCharset("UTF-8");
    CharsetConverter converter(kUtf8, *area);
    if (!converter.Converts()) {
      WarnAt(charset_line_, "the C library cannot convert UTF-8 to " + std::string(area->Name) +
                                ": the texts go into replies as they stand");
    }
    ConvertTexts(converter);
  }
}

void Reader::LearnTemplateNames() {
  // The engine's own macros and commands, from the engine itself, so that
  // a name it learns is known here too.
  MacroProcessor engine;
  for (int32_t i = 1; i <= engine.DefinitionCount(); ++i) {
    if (const MacroDef* d = engine.DefinitionAt(i); d != nullptr && !d->Name.empty()) {
      template_names_.push_back(d->Name);
    }
  }
  for (std::string_view name : kReplyTemplateNames) template_names_.push_back(MacroName(name));
}

void Reader::CheckTemplateLine(const std::string& line) {
  // A keyword in another case or after blanks is a template line as the
  // keywords are compared; that is seldom meant.
  const std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return;
  const std::size_t end = line.find_first_of(" \t", start);
  const std::string word = line.substr(start, end == std::string::npos ? end : end - start);
  for (const Keyword& k : kKeywords) {
    if (EqualNoCase(word, k.name)) {
      Warn("\"" + word + "\" is taken for a line of the reply: the keyword " + std::string(k.name) +
           " counts only in lower case at the very start of a line");
      return;
    }
  }
  // The template's first word as the engine takes it: after leading spaces,
  // up to the next space.
  static const DelimiterSet kSpace = MakeDelimiters(" ");
  const std::string first = ExtractWord(1, line, kSpace);
  const std::string upper = MacroName(first);
  if (upper == "@ASSIGN") {
    const std::string name = MacroName(ExtractWord(2, line, kSpace));
    if (!name.empty()) template_names_.push_back(name);
    return;
  }
  if (first.size() < 2 || first[0] != '@' || !IsAsciiLetter(first[1])) return;
  if (first.find(kDataToken) != std::string::npos) return;
  // A macro is replaced wherever its name stands in the line, so a word
  // that holds a known name anywhere is a word of the template.
  for (const std::string& name : template_names_) {
    if (upper.find(name) != std::string::npos) return;
  }
  Warn("\"" + first +
       "\" is neither a keyword nor a name of the template language: it is written into every "
       "reply as text");
}

}  // namespace

bool ReadConfiguration(const std::string& file_name, RunState& state) {
  Reader reader(state);
  return reader.ReadMain(file_name);
}

}  // namespace tolkar
