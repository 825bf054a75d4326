#pragma once

// Shared pieces of the robustness tests: the bases they start from (the
// crashmail-written JAM and *.MSG areas of tests/data/robustness, and a
// Squish base with the same messages built by the tests' own layout
// writer), a configuration that answers them, a whole run in this process
// with the console captured, and a snapshot of everything a base holds as
// the product reads it back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/driver.h"
#include "fuzz/fuzz_entries.h"
#include "msgbase/factory.h"
#include "msgbase/message_base.h"
#include "support/date_time.h"
#include "support/fido_address.h"
#include "support/file_hooks.h"
#include "support/runtime.h"
#include "testutil/run_program.h"
#include "testutil/squish_layout.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {

enum class BaseFormat { kMsg, kSquish, kJam };

inline const char* FormatName(BaseFormat f) {
  switch (f) {
    case BaseFormat::kMsg:
      return "msg";
    case BaseFormat::kSquish:
      return "squish";
    case BaseFormat::kJam:
      return "jam";
  }
  return "?";
}

inline fuzz::Format FuzzFormat(BaseFormat f) {
  switch (f) {
    case BaseFormat::kMsg:
      return fuzz::Format::kMsg;
    case BaseFormat::kSquish:
      return fuzz::Format::kSquish;
    case BaseFormat::kJam:
      return fuzz::Format::kJam;
  }
  return fuzz::Format::kMsg;
}

// Where a base lies: the path without extension (Squish, JAM) or the
// directory (*.MSG), and its specifier.
struct BaseLocation {
  BaseFormat format;
  std::string path;
  std::string Specifier() const {
    switch (format) {
      case BaseFormat::kMsg:
        return "F" + path;
      case BaseFormat::kSquish:
        return "S" + path;
      case BaseFormat::kJam:
        return "J" + path;
    }
    return path;
  }
};

// ------------------------------------------------------------ the bases

inline std::string RobustnessData(const std::string& relative) {
  return TestDataDir() + "/robustness/" + relative;
}

// A body of lines ended by CR.
inline std::string CrLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r";
  return out;
}

// The text of the long message: 30 lines, well over one 1024-byte piece.
inline std::vector<std::string> LongQuestion() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 30; ++i) {
    lines.push_back("This is line " + std::to_string(i) +
                    " of a long question, written to make the text longer than one piece of a "
                    "copy.");
  }
  return lines;
}

// The five messages of the crashmail areas as a Squish base: four to
// "Robot" (one of them without MSGID, one long, one to "robot"), one to
// "All". Free frames with data areas of `free_lengths` bytes follow them.
inline SquishFixture CrashmailLikeSquish(const std::vector<uint32_t>& free_lengths = {}) {
  SquishFixture fx("AREA");
  auto add = [&fx](const std::string& from, const std::string& to, const std::string& subj,
                   const std::vector<std::string>& control, const std::vector<std::string>& body,
                   int16_t point) {
    SqFixtureMessage m;
    m.from = from;
    m.to = to;
    m.subj = subj;
    m.attr = 0x20000 | 0x8;  // tossed: sent
    m.control = SqControlInfo(control);
    m.body = CrLines(body);
    m.orig[0] = 2, m.orig[1] = 5020, m.orig[2] = 2, m.orig[3] = point;
    m.dest[0] = 2, m.dest[1] = 5020, m.dest[2] = 1;
    m.written_date = 0x2665;  // 5 Mar 1999
    m.written_time = 0x3884;
    fx.AddMessage(m);
  };
  add("John Smith", "Robot", "Question for the robot", {"MSGID: 2:5020/2 2a95ee00", "PID: CW"},
      {"Hello Robot,", "please answer me.", "", "Bye, John", "--- CrashWrite",
       " * Origin: Test system one (2:5020/2.0)"},
      0);
  add("Mary Jones", "All", "Chatter", {"MSGID: 2:5020/2.7 2a95ef00"},
      {"A second message", "with two lines", " * Origin: Point system (2:5020/2.7)"}, 7);
  add("Peter Pan", "Robot", "No id", {"PID: CW"},
      {"No MSGID in this one.", " * Origin: Test system one (2:5020/2.0)"}, 0);
  std::vector<std::string> long_body = LongQuestion();
  long_body.push_back(" * Origin: Long system (2:5020/2.3)");
  add("Anna Long", "Robot", "A long question", {"MSGID: 2:5020/2.3 2a95f000"}, long_body, 3);
  add("Ivan Petrov", "robot", "Lower case", {"MSGID: 2:5020/2 2a95f300"},
      {"Another question for the robot.", "Thanks!", " * Origin: Test system one (2:5020/2.0)"},
      0);
  for (uint32_t length : free_lengths) fx.AddFree(length);
  fx.Finish();
  return fx;
}

// Puts the starting base of `format` under `dir`.
inline BaseLocation PutStartingBase(BaseFormat format, const std::string& dir,
                                    const SquishFixture& squish = CrashmailLikeSquish()) {
  switch (format) {
    case BaseFormat::kMsg:
      CopyTree(RobustnessData("crashmail_msg"), dir + "/mail");
      return {format, dir + "/mail"};
    case BaseFormat::kJam:
      CopyTree(RobustnessData("crashmail_jam"), dir + "/jam");
      return {format, dir + "/jam/robot"};
    case BaseFormat::kSquish:
      squish.Write(dir + "/AREA");
      return {format, dir + "/AREA"};
  }
  return {format, dir};
}

// When TOLKAR_FUZZ_SEEDS names a directory, the base is framed into a
// seed of the format's fuzz target there (.ci/fuzz harvests the bases the
// tests build this way).
inline void OfferSeed(const BaseLocation& where, const std::string& name) {
  const char* dir = std::getenv("TOLKAR_FUZZ_SEEDS");
  if (dir == nullptr || *dir == '\0') return;
  const std::string target_dir = std::string(dir) + "/" + FormatName(where.format);
  std::filesystem::create_directories(target_dir);
  std::string seed = fuzz::FrameBaseFrom(FuzzFormat(where.format), where.path);
  std::string file = name;
  for (char& c : file) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  WriteFileText(target_dir + "/" + file, seed);
}

// ----------------------------------------------------------- the run

// A configuration that answers every message to Robot at `where`, with a
// data file of three lines and the serial record `serials`; by default one
// of its own in `dir`, so that runs on fresh copies of a base give the same
// MSGIDs.
inline std::string WriteAnswerConfig(const std::string& dir, const BaseLocation& where,
                                     const std::string& serials = std::string()) {
  WriteFileText(dir + "/data.txt", "first data line\r\nsecond data line\r\nthird data line\r\n");
  const std::string config = dir + "/tolkar.cfg";
  WriteFileText(config,
                "; answers the questions to the robot\r\n"
                "@base " + where.Specifier() + "\r\n"
                "@to Robot\r\n"
                "@twit Spammer*\r\n"
                "@from 2:5020/1,Tolkar Robot\r\n"
                "@subj Re: your question\r\n"
                "@data " + dir + "/data.txt\r\n"
                "@serials " + (serials.empty() ? dir + "/serials" : serials) + "\r\n"
                "Hello @firstname,\r\n"
                "\r\n"
                "today's line: @rnd\r\n"
                "Bye.\r\n");
  return config;
}

struct RunOutcome {
  int exit_code = -1;
  std::string console;
  std::string errors;  // standard error (the warnings)
};

// One whole run in this process over the file hooks installed now (so a
// FaultInjector in place sees every base file), with a fixed seed; the
// console and standard error are captured. The clock is the fixture's.
inline RunOutcome RunInProcess(const std::string& config) {
  RunOutcome outcome;
  SetConsoleSink([&outcome](std::string_view s) { outcome.console.append(s); });
  SetErrorSink([&outcome](std::string_view s) { outcome.errors.append(s); });
  ResetMsgSerial();
  RunOptions options;
  options.install_file_hooks = false;
  options.random_seed = 7;
  outcome.exit_code = RunTolkar({config}, options);
  SetConsoleSink({});
  SetErrorSink({});
  return outcome;
}

inline bool DocumentedExitCode(int code) {
  return code == kExitOk || code == kExitNotAllAnswered || code == kExitNoDataFile ||
         code == kExitNoBase || code == kExitNoConfiguration || code == kExitSyntax;
}

// How often `what` stands in `text` (overlapping places too).
inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The per-reply outcome of a run, from its console: for every "> answering
// to message from" line, the sender and whether "Unable to write message"
// followed before the next one, with the number it named (the reply's when
// the reply failed, the original's when only its mark did).
struct ReplyReport {
  std::string sender;
  bool failed = false;
  int32_t failed_number = -1;
};

inline std::vector<ReplyReport> ReplyReports(const std::string& console) {
  static const std::string kAnswering = "> answering to message from \"";
  std::vector<ReplyReport> out;
  std::size_t at = console.find(kAnswering);
  while (at != std::string::npos) {
    const std::size_t name_start = at + kAnswering.size();
    const std::size_t name_end = console.find("\"\r\n", name_start);
    const std::size_t next = console.find(kAnswering, name_start);
    ReplyReport r;
    r.sender = console.substr(name_start, name_end == std::string::npos ? std::string::npos
                                                                        : name_end - name_start);
    const std::string block = console.substr(name_start, next == std::string::npos
                                                             ? std::string::npos
                                                             : next - name_start);
    static const std::string kUnable = "Unable to write message ";
    const std::size_t unable = block.find(kUnable);
    r.failed = unable != std::string::npos;
    if (r.failed) {
      r.failed_number =
          static_cast<int32_t>(std::stoul(block.substr(unable + kUnable.size(), 8), nullptr, 16));
    }
    out.push_back(r);
    at = next;
  }
  return out;
}

// ------------------------------------------------------ reading back

// A message as the product reads it back.
struct MessageView {
  std::string from, to, subject;
  FidoAddress orig, dest;
  MsgDateTime written, arrived;
  uint32_t attributes = 0;  // every interface mask the format reports
  std::string text;

  bool crash() const { return (attributes & AttrCrash) != 0; }
  // Equal in everything but the crash mark (text compared separately).
  bool SameHeaderBesidesCrash(const MessageView& o) const {
    return from == o.from && to == o.to && subject == o.subject && orig == o.orig &&
           dest == o.dest && written == o.written && arrived == o.arrived &&
           (attributes & ~AttrCrash) == (o.attributes & ~AttrCrash);
  }
  bool operator==(const MessageView& o) const {
    return SameHeaderBesidesCrash(o) && attributes == o.attributes && text == o.text;
  }
  // The REPLY control line, empty when there is none.
  std::string ReplyLine() const {
    const std::size_t at = text.find("\x01REPLY: ");
    if (at == std::string::npos) return std::string();
    const std::size_t end = text.find('\r', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
};

inline std::string Describe(const MessageView& m) {
  std::string t = m.text;
  for (char& c : t) {
    if (c == '\r') c = '|';
    if (c == '\x01') c = '^';
  }
  if (t.size() > 160) t = t.substr(0, 160) + "...";
  auto date = [](const MsgDateTime& d) {
    return std::to_string(d.Year) + "-" + std::to_string(d.Month) + "-" + std::to_string(d.Day) +
           " " + std::to_string(d.Hour) + ":" + std::to_string(d.Minute) + ":" +
           std::to_string(d.Second);
  };
  return "from \"" + m.from + "\" to \"" + m.to + "\" subj \"" + m.subject + "\" orig " +
         FormatAddress4D(m.orig) + " dest " + FormatAddress4D(m.dest) + " written " +
         date(m.written) + " arrived " + date(m.arrived) + " attr " +
         std::to_string(m.attributes) + " text \"" + t + "\"";
}

struct BaseSnapshot {
  bool opened = false;
  int32_t open_status = 0;
  std::map<int32_t, MessageView> messages;  // by number
  std::map<int32_t, int32_t> failures;      // number -> status of OpenMessage
};

inline std::string WholeText(MessageBase& base) {
  std::string out;
  const int32_t size = base.TextSize();
  if (size <= 0) return out;
  out.resize(static_cast<std::size_t>(size));
  base.TextSeek(0);
  for (int32_t done = 0; done < size;) {
    const int32_t n = std::min<int32_t>(size - done, 60000);
    base.TextRead(out.data() + done, static_cast<uint16_t>(n));
    done += n;
  }
  return out;
}

// Reads every message of the base through the factory. Installs the plain
// file hooks.
inline BaseSnapshot ReadBack(const BaseLocation& where) {
  InstallFileHooks();
  BaseSnapshot snap;
  std::unique_ptr<MessageBase> base;
  if (!OpenBase(base, where.Specifier())) {
    snap.open_status = LastOpenStatus;
    return snap;
  }
  snap.opened = true;
  for (base->SeekFrom(1); base->SeekFound(); base->SeekNext()) {
    const int32_t n = base->CurrentNumber();
    if (!base->OpenMessage()) {
      snap.failures[n] = base->Status;
      continue;
    }
    MessageView m;
    m.from = base->GetFrom();
    m.to = base->GetTo();
    m.subject = base->GetSubject();
    base->GetAddresses(m.orig, m.dest);
    base->GetDateWritten(m.written);
    base->GetDateArrived(m.arrived);
    for (uint32_t mask = 1; mask <= 0x8000; mask <<= 1) {
      if (base->HasAttribute(mask)) m.attributes |= mask;
    }
    m.text = WholeText(*base);
    base->CloseMessage();
    snap.messages[n] = m;
  }
  CloseBase(base);
  return snap;
}

// The replies a run added: the messages of `after` whose numbers `before`
// does not hold, in number order.
inline std::vector<MessageView> AddedMessages(const BaseSnapshot& before,
                                              const BaseSnapshot& after) {
  std::vector<MessageView> out;
  for (const auto& [n, m] : after.messages) {
    if (before.messages.count(n) == 0 && before.failures.count(n) == 0) out.push_back(m);
  }
  return out;
}

// Installed hooks and a fixed clock for every robustness test.
class RobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    // 5 March 1999, 07:04:09.50
    SetClockSource([] { return MsgDateTime{7, 4, 9, 50, 5, 3, 1999}; });
  }
  void TearDown() override {
    SetClockSource({});
    SetConsoleSink({});
  }
};

}  // namespace tolkar::test
