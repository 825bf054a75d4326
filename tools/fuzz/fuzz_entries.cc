#include "fuzz/fuzz_entries.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "app/answer_item.h"
#include "app/configuration.h"
#include "app/reply_composer.h"
#include "app/run_state.h"
#include "msgbase/factory.h"
#include "msgbase/message_base.h"
#include "msgbase/msg/msg_date.h"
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
// exit. Base files live under it in "b/".
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/tolkar-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    root_ = buf.data();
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
    // 5 March 1999, 07:04:09.50: the same clock for every input.
    SetClockSource([] { return MsgDateTime{7, 4, 9, 50, 5, 3, 1999}; });
    ResetMsgSerial();
    SeedRandom(1);
    InstallFileHooks();
  }
  ~RunSetting() {
    SetClockSource({});
    SetConsoleSink({});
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

// Reads every line of the current message's text.
void ReadWholeText(MessageBase& base) {
  base.TextSeek(0);
  while (!base.TextEnd()) base.ReadLine();
}

// The selection pass's calls on every message; remembers the first sender
// and MSGID line met.
void MarkEveryMessage(MessageBase& base, std::string& sender, std::string& msgid) {
  base.SeekFrom(1);
  while (base.SeekFound()) {
    if (base.OpenMessage()) {
      base.HasAttribute(AttrCrash);
      const std::string to = base.GetTo();
      const std::string from = base.GetFrom();
      std::string line;
      const bool has_msgid = base.FindLine("\x01MSGID:", line);
      if (msgid.empty() && has_msgid) {
        sender = from;
        msgid = line;
      }
      base.SetAttribute(AttrCrash, true);
      base.WriteMessage();
      base.CloseMessage();
    } else {
      base.CurrentNumber();
    }
    base.SeekNext();
  }
}

void ReadEveryMessage(MessageBase& base) {
  base.SeekFrom(1);
  while (base.SeekFound()) {
    if (base.OpenMessage()) {
      base.GetFrom();
      base.GetTo();
      base.GetSubject();
      FidoAddress orig, dest;
      base.GetAddresses(orig, dest);
      MsgDateTime when;
      base.GetDateWritten(when);
      base.GetDateArrived(when);
      ReadWholeText(base);
      base.CloseMessage();
    }
    base.SeekNext();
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
  const std::string spec = PlaceBase(format, options, sections, dir);

  RunState state;
  if (!OpenBase(state.Base, spec)) return 0;
  std::string sender = "Fuzz Sender";
  std::string msgid = "\x01MSGID: 2:5020/2 0badcafe";
  std::string found_sender, found_msgid;
  MarkEveryMessage(*state.Base, found_sender, found_msgid);
  if (!found_msgid.empty()) {
    sender = found_sender;
    msgid = found_msgid;
  }

  // One reply, composed by the run's own code.
  state.FromName = "Tolkar Robot";
  ParseAddress("2:5020/1", state.FromAddress);
  state.Subject = "Re: your message";
  state.ReplyTemplate = {"@assign @greet Hello @firstname @lastname,", "@greet", "@rnd", "", "Bye."};
  state.ItemList.emplace_back(sender, msgid);
  state.CurrentItem = &state.ItemList.front();
  ComposeReply(state);
  state.CurrentItem = nullptr;
  CloseBase(state.Base);

  // What was written must read back without harm.
  if (OpenBase(state.Base, spec)) {
    ReadEveryMessage(*state.Base);
    CloseBase(state.Base);
  }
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
