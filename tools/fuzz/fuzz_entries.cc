#include "fuzz/fuzz_entries.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "app/answer_item.h"
#include "app/configuration.h"
#include "app/reply_composer.h"
#include "app/run_state.h"
#include "msgbase/factory.h"
#include "msgbase/message_base.h"
#include "msgbase/msg/msg_date.h"
#include "support/charset.h"
#include "support/date_time.h"
#include "support/fido_address.h"
#include "support/file_hooks.h"
#include "support/path.h"
#include "support/runtime.h"
#include "support/text.h"
#include "template/macro_processor.h"

namespace tolkar::fuzz {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kTextMacro = 2;

// One directory per process, emptied before every input and removed at
// exit. Base files live under it in "b/". Its name is made of the process
// id alone, padded to a fixed width: a name with random letters (as
// mkdtemp makes) reaches the case rules of the formats, so the same input
// could take other branches from run to run and a fuzz run with a fixed
// seed would not be repeatable.
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    char id[16];
    std::snprintf(id, sizeof id, "%010ld", static_cast<long>(getpid()));
    root_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tolkar-fuzz-" + id;
    std::error_code ec;
    fs::remove_all(root_, ec);  // left by an earlier process of the same id
    if (!fs::create_directory(root_, ec)) std::abort();
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // An empty directory for the next input.
  std::string Fresh() {
    std::error_code ec;
    const fs::path dir = fs::path(root_) / "b";
    fs::remove_all(dir, ec);
    fs::create_directory(dir, ec);
    return dir.string();
  }

 private:
  std::string root_;
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

// What a run sets up before it touches a base, undone afterwards so that
// replaying inputs inside a test leaves the process as it was.
class RunSetting {
 public:
  RunSetting() {
    SetConsoleSink([](std::string_view) {});
    SetErrorSink([](std::string_view) {});
    // 5 March 1999, 07:04:09.50: the same clock for every input.
    SetClockSource([] { return MsgDateTime{7, 4, 9, 50, 5, 3, 1999}; });
    ResetMsgSerial();
    SeedRandom(1);
    InstallFileHooks();
  }
  ~RunSetting() {
    SetClockSource({});
    SetConsoleSink({});
    SetErrorSink({});
    ResetMsgSerial();
  }
  RunSetting(const RunSetting&) = delete;
  RunSetting& operator=(const RunSetting&) = delete;
};

void PutEntry(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  if (bytes == kDirectoryMark) {
    fs::create_directory(path, ec);
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string GetFile(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::string(kDirectoryMark);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SafeName(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (ok && out.size() < 40) out += c;
  }
  if (out.empty() || out == "." || out == "..") return std::string();
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

const std::vector<std::string>& Extensions(Format format) {
  static const std::vector<std::string> squish = {"SQD", "SQI", "SQL"};
  static const std::vector<std::string> jam = {"JHR", "JDX", "JDT", "JLR"};
  static const std::vector<std::string> none;
  if (format == Format::kSquish) return squish;
  if (format == Format::kJam) return jam;
  return none;
}

// Writes the files of the input into `dir`; the base specifier to open.
std::string PlaceBase(Format format, uint8_t options, const std::vector<std::string>& sections,
                      const std::string& dir) {
  const bool lower = (options & kOptionLowerCase) != 0;
  if (format == Format::kMsg) {
    const std::string base = dir + "/mail";
    std::error_code ec;
    fs::create_directory(base, ec);
    for (const std::string& section : sections) {
      const std::size_t lf = section.find('\n');
      if (lf == std::string::npos) continue;
      std::string name = SafeName(std::string_view(section).substr(0, lf));
      if (name.empty()) continue;
      if (lower) name = Lower(name);
      PutEntry(base + "/" + name, section.substr(lf + 1));
    }
    return "F" + base;
  }
  const std::string base = dir + "/area";
  const std::vector<std::string>& ext = Extensions(format);
  for (std::size_t i = 0; i < sections.size() && i < ext.size(); ++i) {
    const std::string name = base + "." + (lower ? Lower(ext[i]) : ext[i]);
    PutEntry(name, sections[i]);
  }
  const std::string path = (options & kOptionTrailingDot) != 0 ? base + "." : base;
  return std::string(format == Format::kSquish ? "S" : "J") + path;
}

// A message as one walk saw it.
struct Seen {
  int32_t number = 0;
  bool opened = false;
  std::string from, to, subject, text;
  uint32_t attributes = 0;
  FidoAddress orig, dest;
  MsgDateTime written;

  bool SameNames(const Seen& o) const {
    return from == o.from && to == o.to && subject == o.subject &&
           (attributes & ~AttrCrash) == (o.attributes & ~AttrCrash);
  }
  bool operator==(const Seen& o) const {
    return SameNames(o) && attributes == o.attributes && text == o.text && orig == o.orig &&
           dest == o.dest && written == o.written;
  }
};

// The text of the current message, read line by line as the run reads it
// and then as raw bytes.
std::string ReadWholeText(MessageBase& base) {
  base.TextSeek(0);
  while (!base.TextEnd()) base.ReadLine();
  std::string text;
  const int32_t size = base.TextSize();
  if (size > 0) {
    text.resize(static_cast<std::size_t>(size));
    base.TextSeek(0);
    for (int32_t done = 0; done < size;) {
      const int32_t n = std::min<int32_t>(size - done, 60000);
      base.TextRead(text.data() + done, static_cast<uint16_t>(n));
      done += n;
    }
  }
  base.TextSeek(0);
  return text;
}

// The character set of the areas the fuzzed replies go into, so that the
// conversions of the answered message are fuzzed too.
const Charset* FuzzAreaSet() {
  static const Charset* set = FindCharset("CP866");
  return set;
}

// Walks every message with the selection pass's calls and records what it
// read. With `mark`, each message that opens is then marked with the crash
// attribute and written back; the first message with an MSGID line is read
// into `item` as the answering reads it.
std::vector<Seen> Walk(MessageBase& base, bool mark, std::optional<AnswerItem>* item = nullptr) {
  std::vector<Seen> seen;
  base.SeekFrom(1);
  while (base.SeekFound()) {
    Seen m;
    m.number = base.CurrentNumber();
    if (base.OpenMessage()) {
      m.opened = true;
      base.HasAttribute(AttrCrash);
      m.to = base.GetTo();
      m.from = base.GetFrom();
      m.subject = base.GetSubject();
      std::string line;
      const bool has_msgid = base.FindLine("\x01MSGID:", line);
      if (item != nullptr && !item->has_value() && has_msgid) {
        item->emplace(ReadAnswerItem(base, FuzzAreaSet(), false));
      }
      for (uint32_t bit = 1; bit <= 0x8000; bit <<= 1) {
        if (base.HasAttribute(bit)) m.attributes |= bit;
      }
      base.GetAddresses(m.orig, m.dest);
      base.GetDateWritten(m.written);
      MsgDateTime arrived;
      base.GetDateArrived(arrived);
      m.text = ReadWholeText(base);
      if (mark) {
        base.SetAttribute(AttrCrash, true);
        base.WriteMessage();
      }
      base.CloseMessage();
    } else {
      base.CurrentNumber();
    }
    seen.push_back(std::move(m));
    base.SeekNext();
  }
  return seen;
}

std::string Shown(const Seen& m) {
  if (!m.opened) return "(does not open)";
  std::string out = "from \"" + m.from + "\" to \"" + m.to + "\" subj \"" + m.subject +
                    "\" attr " + std::to_string(m.attributes) + " orig " +
                    FormatAddress4D(m.orig) + " dest " + FormatAddress4D(m.dest) + " written " +
                    std::to_string(DateTimeToUnix(m.written)) + " text \"" + m.text + "\"";
  std::string shown;
  for (char c : out) {
    if (c == '\r') {
      shown += '|';
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[static_cast<unsigned char>(c) >> 4];
      shown += kHex[c & 15];
    } else {
      shown += c;
    }
  }
  return shown;
}

// Stops the fuzzer; with TOLKAR_FUZZ_EXPLAIN set in the environment it
// says first what differed.
[[noreturn]] void Violated(const char* what, std::size_t i, const Seen* before,
                           const Seen* after) {
  if (std::getenv("TOLKAR_FUZZ_EXPLAIN") != nullptr) {
    std::fprintf(stderr, "%s: message %zu of the walk\n  before: %s\n  after:  %s\n", what, i + 1,
                 before != nullptr ? Shown(*before).c_str() : "-",
                 after != nullptr ? Shown(*after).c_str() : "(not walked)");
    if (before != nullptr && after != nullptr && before->text != after->text) {
      std::size_t at = 0;
      while (at < before->text.size() && at < after->text.size() &&
             before->text[at] == after->text[at]) {
        ++at;
      }
      const std::size_t from = at > 40 ? at - 40 : 0;
      Seen b, a;
      b.opened = a.opened = true;
      b.text = before->text.substr(from, 120);
      a.text = after->text.substr(from, 120);
      std::fprintf(stderr, "  texts (%zu and %zu bytes) differ at byte %zu:\n  %s\n  %s\n",
                   before->text.size(), after->text.size(), at, Shown(b).c_str(),
                   Shown(a).c_str());
    }
  }
  __builtin_trap();
}

// The messages of the later walk that match those of the earlier one, in
// its order (none where there is no match). A JAM message keeps its number
// for good, and is matched by it: a damaged entry whose header is read from
// bytes written since may come and go from the walk. The other formats are
// matched by their places in the walks.
std::vector<const Seen*> Matched(Format format, const std::vector<Seen>& earlier,
                                 const std::vector<Seen>& later) {
  std::vector<const Seen*> out(earlier.size(), nullptr);
  if (format != Format::kJam) {
    for (std::size_t i = 0; i < earlier.size() && i < later.size(); ++i) out[i] = &later[i];
    return out;
  }
  std::map<int32_t, const Seen*> by_number;
  for (const Seen& m : later) by_number[m.number] = &m;
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    auto it = by_number.find(earlier[i].number);
    if (it != by_number.end()) out[i] = it->second;
  }
  return out;
}

// What marking must keep: every message that opened before still opens,
// with the same names, subject and attributes (the crash mark aside).
void CheckKept(Format format, const std::vector<Seen>& before, const std::vector<Seen>& after) {
  const std::vector<const Seen*> match = Matched(format, before, after);
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!before[i].opened) continue;
    if (match[i] == nullptr) Violated("a stored message is gone", i, &before[i], nullptr);
    if (!match[i]->opened || !match[i]->SameNames(before[i])) {
      Violated("a stored message changed", i, &before[i], match[i]);
    }
  }
}

// The text without the LFs that follow a CR. A line end is CR, or CR and
// one LF; so a body that begins with LF right after the control lines
// (Squish, JAM) gives up that LF to the line end when it is stored again.
// That one is let pass here.
std::string WithoutLfAfterCr(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && !out.empty() && out.back() == '\r') continue;
    out += text[i];
  }
  return out;
}

// Storing a message again that was stored once already, with its mark,
// changes nothing. (`first` tells which messages were stored before
// `before` was read.)
void CheckSettled(Format format, const std::vector<Seen>& first, const std::vector<Seen>& before,
                  const std::vector<Seen>& after) {
  const std::vector<const Seen*> stored_first = Matched(format, before, first);
  const std::vector<const Seen*> match = Matched(format, before, after);
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (stored_first[i] == nullptr || !stored_first[i]->opened) continue;
    if (!before[i].opened || (before[i].attributes & AttrCrash) == 0) continue;
    if (match[i] == nullptr) Violated("a marked message is gone", i, &before[i], nullptr);
    Seen a = *match[i], b = before[i];
    a.text = WithoutLfAfterCr(a.text);
    b.text = WithoutLfAfterCr(b.text);
    if (!(a == b)) {
      Violated("storing a marked message again changed it", i, &before[i], match[i]);
    }
  }
}

}  // namespace

std::string MsgSection(const std::string& name, std::string_view bytes) {
  return name + "\n" + std::string(bytes);
}

std::string FrameBase(uint8_t options, const std::vector<std::string>& sections) {
  std::string out(1, static_cast<char>(options));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += kSectionMark;
    out += sections[i];
  }
  return out;
}

std::string FrameBaseFrom(Format format, const std::string& base_path) {
  std::vector<std::string> sections;
  uint8_t options = 0;
  std::error_code ec;
  if (format == Format::kMsg) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(base_path, ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      sections.push_back(MsgSection(name, GetFile(base_path + "/" + name)));
    }
    return FrameBase(options, sections);
  }
  bool all_lower = true;
  for (const std::string& ext : Extensions(format)) {
    const std::string path = ResolvePath(base_path + "." + ext);
    if (!fs::exists(path, ec)) break;
    if (fs::path(path).extension().string() != "." + Lower(ext)) all_lower = false;
    sections.push_back(GetFile(path));
  }
  if (!sections.empty() && all_lower) options |= kOptionLowerCase;
  return FrameBase(options, sections);
}

void SplitInput(std::string_view input, uint8_t& options, std::vector<std::string>& sections) {
  sections.clear();
  options = 0;
  if (input.empty()) return;
  options = static_cast<uint8_t>(input[0]);
  std::string_view rest = input.substr(1);
  while (true) {
    const std::size_t at = rest.find(kSectionMark);
    if (at == std::string_view::npos) {
      sections.emplace_back(rest);
      return;
    }
    sections.emplace_back(rest.substr(0, at));
    rest = rest.substr(at + kSectionMark.size());
  }
}

int RunBaseInput(Format format, const uint8_t* data, size_t size) {
  RunSetting setting;
  uint8_t options = 0;
  std::vector<std::string> sections;
  SplitInput(std::string_view(reinterpret_cast<const char*>(data), size), options, sections);
  const std::string dir = TheScratch().Fresh();
  const std::string specifier = PlaceBase(format, options, sections, dir);

  RunState state;
  if (!OpenBase(state.Base, specifier)) return 0;
  std::optional<AnswerItem> found;
  const std::vector<Seen> first = Walk(*state.Base, true, &found);
  const AnswerItem item =
      found.has_value() ? *found : AnswerItem("Fuzz Sender", "\x01MSGID: 2:5020/2 0badcafe");

  // One reply, composed by the run's own code.
  state.FromName = "Tolkar Robot";
  ParseAddress("2:5020/1", state.FromAddress);
  state.Subject = "Re: your message";
  state.AreaCharset = FuzzAreaSet();
  state.ReplyTemplate = {"@assign @greet Hello @firstname @lastname,",
                         "@greet",
                         "@rnd",
                         "@origsender @origaddr @origreceiver @origdate @origsubj @origmsgid",
                         "@quote",
                         "@showorig",
                         "Bye."};
  state.CurrentItem = &item;
  ComposeReply(state);
  state.CurrentItem = nullptr;
  CloseBase(state.Base);

  // A second run over what the first one left: nothing it stored may be
  // lost, and marking what is marked already changes nothing.
  if (!OpenBase(state.Base, specifier)) Violated("the base no longer opens", 0, nullptr, nullptr);
  const std::vector<Seen> second = Walk(*state.Base, true);
  CloseBase(state.Base);
  CheckKept(format, first, second);
  if (!OpenBase(state.Base, specifier)) Violated("the base no longer opens", 0, nullptr, nullptr);
  const std::vector<Seen> third = Walk(*state.Base, false);
  CloseBase(state.Base);
  CheckKept(format, second, third);
  // The stricter check, for exploring by hand: TOLKAR_FUZZ_SETTLED=1.
  static const bool settled = std::getenv("TOLKAR_FUZZ_SETTLED") != nullptr;
  if (settled) CheckSettled(format, first, second, third);
  return 0;
}

int RunConfigurationInput(const uint8_t* data, size_t size) {
  RunSetting setting;
  const std::string dir = TheScratch().Fresh();
  const std::string file = dir + "/tolkar.cfg";
  PutEntry(file, std::string(reinterpret_cast<const char*>(data), size));

  RunState state;
  if (!ReadConfiguration(file, state)) return 0;
  BaseKind kind;
  std::string path;
  ParseBaseSpec(state.BaseSpec, kind, path);
  // No data file is opened: the configuration may name any path.
  state.HasDataFile = false;

  const std::string sender = "John Smith";
  static const DelimiterSet kSpace = MakeDelimiters(" ");
  MacroProcessor macros;
  macros.Define("@firstname", ExtractWord(1, sender, kSpace), kTextMacro);
  macros.Define("@lastname", ExtractWord(WordCount(sender, kSpace), sender, kSpace), kTextMacro);
  for (const std::string& template_line : state.ReplyTemplate) {
    std::string line = macros.Expand(template_line);
    ReplaceDataTokens(line, state);
    if (line.size() > 255) __builtin_trap();
  }
  return 0;
}

int RunAddressInput(const uint8_t* data, size_t size) {
  const std::string text = ClipText(std::string(reinterpret_cast<const char*>(data), size));
  FidoAddress addr;
  addr.Zone = 2;
  addr.Net = 5020;
  addr.Node = 1;
  addr.Point = 7;
  const FidoAddress before = addr;
  const bool accepted = ParseAddress(text, addr);
  if (!accepted && !(addr == before)) __builtin_trap();
  FormatAddress(addr);
  FormatAddress3D(addr);
  if (accepted && addr.Zone >= 0 && addr.Net >= 0 && addr.Node >= 0 && addr.Point >= 0) {
    FidoAddress again;
    if (!ParseAddress(FormatAddress4D(addr), again) || !(again == addr)) __builtin_trap();
  }
  return 0;
}

int RunMsgDateInput(const uint8_t* data, size_t size) {
  const std::string text = ClipText(std::string(reinterpret_cast<const char*>(data), size));
  MsgDateTime when;
  ParseMsgDate(text, when);
  const std::string written = FormatMsgDate(when);
  if (written.size() != 19) __builtin_trap();
  const bool in_range = when.Day >= 1 && when.Day <= 31 && when.Month >= 1 && when.Month <= 12 &&
                        when.Year >= 1971 && when.Year <= 2070 && when.Hour <= 23 &&
                        when.Minute <= 59 && when.Second <= 59;
  if (in_range) {
    MsgDateTime again;
    ParseMsgDate(written, again);
    if (!(again == when)) __builtin_trap();
  }
  return 0;
}

Entry EntryByName(std::string_view name) {
  if (name == "msg") return [](const uint8_t* d, size_t n) { return RunBaseInput(Format::kMsg, d, n); };
  if (name == "squish") {
    return [](const uint8_t* d, size_t n) { return RunBaseInput(Format::kSquish, d, n); };
  }
  if (name == "jam") return [](const uint8_t* d, size_t n) { return RunBaseInput(Format::kJam, d, n); };
  if (name == "configuration") return RunConfigurationInput;
  if (name == "address") return RunAddressInput;
  if (name == "msg_date") return RunMsgDateInput;
  return nullptr;
}

}  // namespace tolkar::fuzz
