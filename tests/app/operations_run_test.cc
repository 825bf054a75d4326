// Running many areas from cron: several configurations in one run, the
// quiet mode, and --check, which looks at everything a run would use and
// writes nothing. Real runs of the built program, and runs in this process
// where a write has to fail.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/driver.h"
#include "msg_layout.h"
#include "support/file_hooks.h"
#include "support/runtime.h"
#include "testutil/fault_injection.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"
#include "testutil/squish_layout.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

namespace fs = std::filesystem;

// The lines of a text ended by LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// Whether `s` is a status as the problem lines print it: eight lower-case
// hex digits.
bool IsHexStatus(const std::string& s) {
  return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A configuration that answers "Robot" in `base`.
std::string AnswerConfig(const std::string& base, const std::string& extra = "") {
  return "@base " + base + "\r\n@to Robot\r\n@from 2:5020/1,Tolkar Robot\r\n@subj Re: hi\r\n" +
         extra + "Hello @firstname\r\n";
}

void PutMessage(const std::string& path, const std::string& from, const std::string& msgid) {
  MsgFile m;
  m.from = from;
  m.to = "Robot";
  m.subject = "Question";
  m.text = (msgid.empty() ? std::string() : "\x01MSGID: " + msgid + "\r") + "Hello\r";
  WriteMsgFile(path, m);
}

// One *.MSG area per name under the test directory, each with a message to
// answer, and configurations of every kind of outcome.
class SeveralAreasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* area : {"a", "b"}) {
      ASSERT_EQ(mkdir(dir_.Sub(area).c_str(), 0755), 0);
      PutMessage(dir_.Sub(std::string(area) + "/1.msg"), std::string("Sender ") + area,
                 std::string("2:5020/2 0000000") + (area[0] == 'a' ? "a" : "b"));
    }
    ASSERT_EQ(mkdir(dir_.Sub("c").c_str(), 0755), 0);
    PutMessage(dir_.Sub("c/1.msg"), "Sender c", "2:5020/2 0000000c");
    WriteFileText(dir_.Sub("c/2.msg"), "short");  // cannot be opened
    WriteFileText(dir_.Sub("a.cfg"), AnswerConfig("Fa"));
    WriteFileText(dir_.Sub("b.cfg"), AnswerConfig("Fb"));
    WriteFileText(dir_.Sub("damaged.cfg"), AnswerConfig("Fc"));
    WriteFileText(dir_.Sub("nodata.cfg"), AnswerConfig("Fa", "@data nosuch.txt\r\n"));
    WriteFileText(dir_.Sub("nobase.cfg"), AnswerConfig("Fnosuch"));
    WriteFileText(dir_.Sub("refused.cfg"), "@base Fa\r\n@to Robot\r\n");
  }

  bool Answered(const std::string& area) {
    return ListDir(dir_.Sub(area)).size() > (area == "c" ? 2u : 1u) &&
           (ReadMsgFile(dir_.Sub(area + "/1.msg")).attributes & kMsgCrash) != 0;
  }

  TempDir dir_;
};

struct SeveralCase {
  const char* name;
  std::vector<std::string> configs;
  int exit_code;
  std::vector<std::string> answered;  // the areas answered
};

class SeveralFilesTest : public SeveralAreasTest,
                         public ::testing::WithParamInterface<SeveralCase> {};

// Each file is a run of its own, in order; the exit code is the worst.
TEST_P(SeveralFilesTest, RunsEachFileAndEndsWithTheWorstCode) {
  const SeveralCase& c = GetParam();
  const RunResult r = RunTolkarBinary(c.configs, dir_.path());
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  // One banner, one farewell, and a line that introduces each file.
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u);
  EXPECT_EQ(r.out.find(kBanner, 1), std::string::npos);
  ASSERT_GE(r.out.size(), kFarewell.size());
  EXPECT_EQ(r.out.substr(r.out.size() - kFarewell.size()), kFarewell);
  EXPECT_EQ(r.out.find(kFarewell), r.out.size() - kFarewell.size());
  std::size_t at = 0;
  for (const std::string& config : c.configs) {
    at = r.out.find("Configuration " + config + "\r\n", at);
    EXPECT_NE(at, std::string::npos) << config << "\n" << r.out;
  }
  for (const char* area : {"a", "b", "c"}) {
    const bool want = std::find(c.answered.begin(), c.answered.end(), area) != c.answered.end();
    EXPECT_EQ(Answered(area), want) << area;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SeveralFilesTest,
    ::testing::Values(
        SeveralCase{"AllGood", {"a.cfg", "b.cfg"}, 0, {"a", "b"}},
        SeveralCase{"ADamagedMessage", {"damaged.cfg", "b.cfg"}, 1, {"b", "c"}},
        SeveralCase{"DataFileBeatsADamagedMessage",
                    {"damaged.cfg", "nodata.cfg", "b.cfg"},
                    252,
                    {"b", "c"}},
        SeveralCase{"BaseBeatsDataFile", {"nobase.cfg", "nodata.cfg", "a.cfg"}, 253, {"a"}},
        SeveralCase{"RefusedBeatsBase", {"refused.cfg", "nobase.cfg", "b.cfg"}, 254, {"b"}},
        SeveralCase{"MissingBeatsBase", {"a.cfg", "nobase.cfg", "nosuch.cfg"}, 254, {"a"}},
        SeveralCase{"TheSameFileTwice", {"a.cfg", "a.cfg"}, 0, {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The failure line of an early exit has no line end; in a run of several
// files the next file's line starts on a line of its own.
TEST_F(SeveralAreasTest, EarlyExitsDoNotGlueLinesTogether) {
  const RunResult r = RunTolkarBinary({"nobase.cfg", "a.cfg"}, dir_.path());
  EXPECT_EQ(r.out, kBanner +
                       "Configuration nobase.cfg\r\n"
                       "Unable to open base Fnosuch, rc=#00001000\r\n"
                       "Configuration a.cfg\r\n"
                       "> encountered message from \"Sender a\" to \"Robot\"\r\n"
                       "\r\nAnswering to 1 message(s).\r\n\r\n"
                       "> answering to message from \"Sender a\"\r\n" +
                       kFarewell);
  EXPECT_EQ(r.exit_code, 253);
}

// ---- the quiet mode -----------------------------------------------------

struct QuietCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;
  int exit_code;
};

class QuietTest : public SeveralAreasTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietTest, NothingOnStandardOutputAndEveryProblemNamed) {
  const QuietCase& c = GetParam();
  WriteFileText(dir_.Sub("typo.cfg"), AnswerConfig("Fb", "@orgin Somewhere\r\n"));
  WriteFileText(dir_.Sub("nolog.cfg"), AnswerConfig("Fb", "@log no/such/dir/tolkar.log\r\n"));
  const RunResult r = RunTolkarBinary(c.args, dir_.path());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.exit_code, c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, QuietTest,
    ::testing::Values(
        QuietCase{"Clean", {"-q", "a.cfg", "b.cfg"}, "", 0},
        QuietCase{"LongOptionAfterTheFile", {"a.cfg", "--quiet"}, "", 0},
        QuietCase{"ADamagedMessage",
                  {"-q", "damaged.cfg"},
                  "damaged.cfg: Unable to open message 00000002, rc=#00001002\n",
                  1},
        QuietCase{"NoDataFile",
                  {"-q", "nodata.cfg"},
                  "nodata.cfg: Unable to open nosuch.txt, rc=#00000002\n",
                  252},
        QuietCase{"NoBase",
                  {"-q", "nobase.cfg"},
                  "nobase.cfg: Unable to open base Fnosuch, rc=#00001000\n",
                  253},
        QuietCase{"NoConfiguration",
                  {"-q", "nosuch.cfg"},
                  "nosuch.cfg: Unable to open nosuch.cfg, rc=#00000002\n",
                  254},
        QuietCase{"Refused",
                  {"-q", "refused.cfg"},
                  "refused.cfg: error: no @from line: replies need the address and name that "
                  "sign them, as in \"@from 2:5020/1,Answering Machine\"\n"
                  "refused.cfg: warning: no @subj line: replies have an empty subject\n",
                  254},
        QuietCase{"AWarning",
                  {"-q", "typo.cfg"},
                  "typo.cfg:5: warning: \"@orgin\" is neither a keyword nor a name of the "
                  "template language: it is written into every reply as text\n",
                  0},
        QuietCase{"ALogThatCannotBeOpened",
                  {"-q", "nolog.cfg"},
                  "nolog.cfg:5: warning: unable to open the log file no/such/dir/tolkar.log, "
                  "rc=#00000002: the run goes on without it\n",
                  0},
        QuietCase{"SeveralProblems",
                  {"-q", "damaged.cfg", "a.cfg", "nobase.cfg"},
                  "damaged.cfg: Unable to open message 00000002, rc=#00001002\n"
                  "nobase.cfg: Unable to open base Fnosuch, rc=#00001000\n",
                  253},
        QuietCase{"NoFile", {"-q"}, "Syntax: tolkar [-q] [-n | --check] CONFIGFILE...\n", 255}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies and marks that cannot be written are problems too: under -q they
// are named on standard error, and the console stays empty.
TEST(QuietWriteFailureTest, UnwrittenRepliesAndMarksAreNamed) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Sub("mail").c_str(), 0755), 0);
  PutMessage(dir.Sub("mail/1.msg"), "John Smith", "2:5020/2 0badcafe");
  PutMessage(dir.Sub("mail/2.msg"), "No Id", "");
  const std::string config = dir.Sub("answer.cfg");
  WriteFileText(config, AnswerConfig("F" + dir.Sub("mail")));
  std::string out, err;
  SetConsoleSink([&](std::string_view t) { out.append(t); });
  SetErrorSink([&](std::string_view t) { err.append(t); });
  InstallFileHooks();
  int code = 0;
  {
    // A disk that is full from the first write on: neither the mark of the
    // message without MSGID nor the reply to the other can be written.
    FaultInjector faults(kOpWrite);
    faults.FailFrom(1, Fault::kDiskFull);
    code = RunTolkar({"-q", config}, {.install_file_hooks = false});
  }
  SetConsoleSink(nullptr);
  SetErrorSink(nullptr);
  EXPECT_EQ(code, kExitNotAllAnswered);
  EXPECT_EQ(out, "");
  // The full disk keeps the serial record from being written too, which is
  // a warning of its own; the status is whatever the base recorded, only its
  // form counts.
  std::vector<std::string> lines;
  int serial_warnings = 0;
  for (const std::string& line : Lines(err)) {
    if (line.find(": warning: unable to write the serial record ") != std::string::npos) {
      ++serial_warnings;
    } else {
      lines.push_back(line);
    }
  }
  EXPECT_EQ(serial_warnings, 1) << err;
  ASSERT_EQ(lines.size(), 2u) << err;
  for (int i = 0; i < 2; ++i) {
    const std::string head =
        config + ": Unable to write message 0000000" + std::to_string(i + 2) + ", rc=#";
    EXPECT_EQ(lines[i].substr(0, head.size()), head) << lines[i];
    EXPECT_TRUE(IsHexStatus(lines[i].substr(std::min(head.size(), lines[i].size())))) << lines[i];
  }
  EXPECT_EQ(ListDir(dir.Sub("mail")), (std::vector<std::string>{"1.msg", "2.msg"}));
}

// ---- --check --------------------------------------------------------------

// Everything stat tells of every entry under a directory, the directories
// included: a check must leave all of it as it was.
struct EntryState {
  std::string kind;
  Bytes bytes;
  timespec mtime{};
  bool operator==(const EntryState& o) const {
    return kind == o.kind && bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

std::map<std::string, EntryState> Snapshot(const std::string& root) {
  std::map<std::string, EntryState> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    EntryState s;
    s.kind = S_ISDIR(st.st_mode) ? "dir" : "file";
    if (!S_ISDIR(st.st_mode)) s.bytes = ReadFileBytes(e.path().string());
    s.mtime = st.st_mtim;
    out[e.path().string()] = std::move(s);
  }
  struct stat st {};
  EXPECT_EQ(::lstat(root.c_str(), &st), 0);
  out[root] = EntryState{"dir", {}, st.st_mtim};
  return out;
}

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The *.MSG and JAM areas as crashmail tossed them; a Squish area of the
    // tests' own layout writer as a run leaves it that stopped while it
    // appended its second message (the frame, the link to it and its index
    // record written, the base header not yet), which the open puts right
    // (in memory only, here).
    CopyTree(TestDataDir() + "/robustness/crashmail_msg", dir_.Sub("msg"));
    CopyTree(TestDataDir() + "/robustness/crashmail_jam", dir_.Sub("jam"));
    fs::remove(dir_.Sub("jam/robot.jlr"));  // made by the open of a run
    SquishFixture squish("AREA");
    for (const char* msgid : {"2:5020/2 00000001", "2:5020/2 00000002"}) {
      SqFixtureMessage m;
      m.to = "Robot";
      m.control = SqControlInfo({std::string("MSGID: ") + msgid});
      m.body = "Hello\r";
      squish.AddMessage(m);
    }
    squish.Finish();
    squish.header.num_msg = 1;
    squish.header.high_msg = 1;
    squish.header.uid = 2;
    squish.header.last_frame = squish.frames[0].offset;
    squish.header.end_frame = squish.frames[1].offset;
    squish.Write(dir_.Sub("AREA"));
    WriteFileText(dir_.Sub("answers.txt"), "one\r\ntwo\r\n");
    WriteFileText(dir_.Sub("msg.cfg"),
                  AnswerConfig("Fmsg", "@data answers.txt\r\n@log tolkar.log\r\n"));
    WriteFileText(dir_.Sub("jam.cfg"), AnswerConfig("Jjam/robot"));
    WriteFileText(dir_.Sub("squish.cfg"), AnswerConfig("SAREA"));
    WriteFileText(dir_.Sub("nodata.cfg"), AnswerConfig("Fmsg", "@data nosuch.txt\r\n"));
    WriteFileText(dir_.Sub("nobase.cfg"), AnswerConfig("Jnosuch"));
    WriteFileText(dir_.Sub("refused.cfg"), AnswerConfig("Fmsg", "@from 2:5020,Robot\r\n"));
    WriteFileText(dir_.Sub("typo.cfg"), AnswerConfig("SAREA", "@orgin\r\n"));
  }

  TempDir dir_;
};

struct CheckCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int exit_code;
};

class CheckRunTest : public CheckTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckRunTest, SaysWhatItFoundAndWritesNothing) {
  const CheckCase& c = GetParam();
  const auto before = Snapshot(dir_.path());
  const RunResult r = RunTolkarBinary(c.args, dir_.path());
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.exit_code, c.exit_code);
  // Byte for byte and time for time as they were: no base file, no log, no
  // lastread file, no reply, no repair.
  EXPECT_EQ(Snapshot(dir_.path()), before);
}

const std::string kReplies =
    ": replies from \"Tolkar Robot\" at 2:5020/1.0, subject \"Re: hi\", 1 template line(s)\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, CheckRunTest,
    ::testing::Values(
        CheckCase{"Msg",
                  {"--check", "msg.cfg"},
                  "msg.cfg: log file tolkar.log\n"
                  "msg.cfg: data file answers.txt, 2 line(s)\n"
                  "msg.cfg: base Fmsg, 5 message(s)\n"
                  "msg.cfg" +
                      kReplies + "msg.cfg: usable\n",
                  "",
                  0},
        CheckCase{"JamWithoutItsLastreadFile",
                  {"--check", "jam.cfg"},
                  "jam.cfg: no data file: every @rnd is deleted\n"
                  "jam.cfg: base Jjam/robot, 5 message(s)\n"
                  "jam.cfg" +
                      kReplies + "jam.cfg: usable\n",
                  "",
                  0},
        CheckCase{"SquishThatTheOpenPutsRight",
                  {"squish.cfg", "--check"},
                  "squish.cfg: no data file: every @rnd is deleted\n"
                  "squish.cfg: base SAREA, 2 message(s)\n"
                  "squish.cfg" +
                      kReplies + "squish.cfg: usable\n",
                  "",
                  0},
        CheckCase{"Quiet", {"--check", "-q", "msg.cfg", "jam.cfg", "squish.cfg"}, "", "", 0},
        CheckCase{"AWarningIsNoReasonToRefuse",
                  {"--check", "typo.cfg"},
                  "typo.cfg: no data file: every @rnd is deleted\n"
                  "typo.cfg: base SAREA, 2 message(s)\n"
                  "typo.cfg: replies from \"Tolkar Robot\" at 2:5020/1.0, subject \"Re: hi\", 2 "
                  "template line(s)\n"
                  "typo.cfg: usable\n",
                  "typo.cfg:5: warning: \"@orgin\" is neither a keyword nor a name of the "
                  "template language: it is written into every reply as text\n",
                  0},
        CheckCase{"NoDataFile",
                  {"--check", "nodata.cfg"},
                  "nodata.cfg: base Fmsg, 5 message(s)\n"
                  "nodata.cfg" +
                      kReplies,
                  "nodata.cfg: Unable to open nosuch.txt, rc=#00000002\n"
                  "nodata.cfg: not usable\n",
                  254},
        CheckCase{"NoBase",
                  {"--check", "nobase.cfg"},
                  "nobase.cfg: no data file: every @rnd is deleted\n"
                  "nobase.cfg" +
                      kReplies,
                  "nobase.cfg: Unable to open base Jnosuch, rc=#00002000\n"
                  "nobase.cfg: not usable\n",
                  254},
        CheckCase{"Refused",
                  {"--check", "refused.cfg"},
                  "refused.cfg: no data file: every @rnd is deleted\n"
                  "refused.cfg: base Fmsg, 5 message(s)\n"
                  "refused.cfg: replies from \"Robot\" at 2:5020/1.0, subject \"Re: hi\", 1 "
                  "template line(s)\n",
                  "refused.cfg:5: error: the @from address \"2:5020\" is not zone:net/node or "
                  "zone:net/node.point with every part from 0 to 32767 and a zone of 1 or more: "
                  "replies would be sent from a wrong address\n"
                  "refused.cfg: not usable\n",
                  254},
        CheckCase{"NoConfiguration",
                  {"--check", "nosuch.cfg"},
                  "",
                  "nosuch.cfg: Unable to open nosuch.cfg, rc=#00000002\n",
                  254},
        CheckCase{"OneBadAmongGoodOnes",
                  {"--check", "-q", "msg.cfg", "nobase.cfg", "squish.cfg"},
                  "",
                  "nobase.cfg: Unable to open base Jnosuch, rc=#00002000\n"
                  "nobase.cfg: not usable\n",
                  254}),
    [](const auto& info) { return std::string(info.param.name); });

// A run as a user who may read the base but not write it would fail (the
// lock of a Squish or JAM base needs the file open for writing); the check
// says so at once instead of waiting for a lock it cannot take.
TEST_F(CheckTest, AReadOnlyBaseIsNamedPlainly) {
  for (const char* f : {"AREA.SQD", "AREA.SQI"}) ASSERT_EQ(chmod(dir_.Sub(f).c_str(), 0444), 0);
  if (access(dir_.Sub("AREA.SQD").c_str(), W_OK) == 0) {
    GTEST_SKIP() << "SKIPPED: the base stays writable after chmod (running as root?); the "
                    "read-only base cannot be shown here";
  }
  const auto before = Snapshot(dir_.path());
  const RunResult r = RunTolkarBinary({"--check", "squish.cfg"}, dir_.path());
  EXPECT_EQ(r.exit_code, 254);
  EXPECT_EQ(r.out,
            "squish.cfg: no data file: every @rnd is deleted\n"
            "squish.cfg: base SAREA, 2 message(s)\n"
            "squish.cfg" +
                kReplies);
  EXPECT_EQ(r.err,
            "squish.cfg: as this user a run cannot write AREA.SQD, rc=#0000000d\n"
            "squish.cfg: as this user a run cannot write AREA.SQI, rc=#0000000d\n"
            "squish.cfg: as this user a run cannot lock AREA.SQD, rc=#0000000d\n"
            "squish.cfg: not usable\n");
  EXPECT_EQ(Snapshot(dir_.path()), before);
}

}  // namespace
}  // namespace tolkar::test
