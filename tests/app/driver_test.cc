// Whole runs inside the test process: repeated runs share no state, and
// runs over file hooks that fail the way a read-only or broken disk would.

#include "app/driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msg_layout.h"
#include "support/date_time.h"
#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "support/runtime.h"
#include "support/text.h"
#include "support/version.h"
#include "testutil/run_output.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::kBanner;
using test::kFarewell;
using test::kMsgCrash;
using test::ListDir;
using test::MsgFile;
using test::ReadMsgFile;
using test::TempDir;
using test::WriteFileText;

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConsoleSink([this](std::string_view s) { console_.append(s); });
    ASSERT_EQ(mkdir(dir_.Sub("mail").c_str(), 0755), 0);
    config_ = dir_.Sub("answer.cfg");
    WriteFileText(config_, "@base F" + dir_.Sub("mail") +
                               "\r\n@to Tolkar\r\n@from 2:5020/1,Bot\r\n@subj Re\r\n@data " +
                               dir_.Sub("data.txt") + "\r\nHi @firstname, @rnd\r\n");
    WriteFileText(dir_.Sub("data.txt"), "one\r\ntwo\r\n");
  }
  void TearDown() override {
    SetConsoleSink(nullptr);
    InstallFileHooks();
  }

  void Put(int n, const std::string& from, const std::string& msgid) {
    MsgFile m;
    m.from = from;
    m.to = "Tolkar";
    m.text = "\x01MSGID: " + msgid + "\rText\r";
    test::WriteMsgFile(dir_.Sub("mail/" + std::to_string(n) + ".msg"), m);
  }

  int Run(const RunOptions& options = {}) {
    console_.clear();
    return RunTolkar({config_}, options);
  }

  TempDir dir_;
  std::string config_;
  std::string console_;
};

TEST_F(DriverTest, NoArgument) {
  EXPECT_EQ(RunTolkar({}), kExitSyntax);
  EXPECT_EQ(console_, kBanner + "Syntax: tolkar configfile\r\n");
}

// ---- the options of the command line ----------------------------------

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  bool usage;  // the usage text is expected; otherwise the version
};

class DriverOptionTest : public DriverTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(DriverOptionTest, PrintsItsTextAloneAndRunsNothing) {
  const OptionCase& c = GetParam();
  // A base with a message to answer and a configuration that would answer
  // it: an option must leave both alone.
  Put(1, "John Smith", "2:5020/2 0badcafe");
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (a == "CONFIG") a = config_;
  }
  EXPECT_EQ(RunTolkar(args), kExitOk);
  if (c.usage) {
    EXPECT_EQ(console_.rfind("Usage: tolkar [-q] CONFIGFILE...\n", 0), 0u) << console_;
    EXPECT_NE(console_.find("-h, --help"), std::string::npos) << console_;
    EXPECT_NE(console_.find("-V, --version"), std::string::npos) << console_;
    EXPECT_NE(console_.find("man tolkar"), std::string::npos) << console_;
    EXPECT_EQ(console_.back(), '\n');
  } else {
    EXPECT_EQ(console_, "Tolkar " TOLKAR_VERSION "\n");
  }
  EXPECT_EQ(console_.find('\r'), std::string::npos);
  EXPECT_EQ(console_.find(kBanner), std::string::npos);
  EXPECT_EQ(ListDir(dir_.Sub("mail")), std::vector<std::string>{"1.msg"});
  EXPECT_EQ(ReadMsgFile(dir_.Sub("mail/1.msg")).attributes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Options, DriverOptionTest,
    ::testing::Values(OptionCase{"ShortHelp", {"-h"}, true},
                      OptionCase{"LongHelp", {"--help"}, true},
                      OptionCase{"ShortVersion", {"-V"}, false},
                      OptionCase{"LongVersion", {"--version"}, false},
                      OptionCase{"HelpBeforeAConfiguration", {"--help", "CONFIG"}, true},
                      OptionCase{"VersionBeforeAConfiguration", {"-V", "CONFIG"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Anything else in the first place is the name of a configuration file,
// as it always was: spellings near an option are not taken for one.
class DriverNotAnOptionTest : public DriverTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(DriverNotAnOptionTest, IsAConfigurationFileName) {
  const std::string name = GetParam();
  EXPECT_EQ(RunTolkar({name}), kExitNoConfiguration);
  EXPECT_EQ(console_, kBanner + "Unable to open " + name + ", rc=#00000002");
}

INSTANTIATE_TEST_SUITE_P(Names, DriverNotAnOptionTest,
                         ::testing::Values("-H", "-v", "--Help", "--HELP", "-help", "--versions",
                                           "-hV", "-h ", "-", "--"));

// An option counts wherever it stands: after a configuration too.
TEST_F(DriverTest, OptionAfterTheConfigurationCountsToo) {
  Put(1, "John Smith", "2:5020/2 0badcafe");
  EXPECT_EQ(RunTolkar({config_, "--help"}, {.random_seed = 1}), kExitOk);
  EXPECT_EQ(console_, kUsageText);
  EXPECT_EQ(ReadMsgFile(dir_.Sub("mail/1.msg")).attributes, 0);
}

// ---- whole runs ---------------------------------------------------------

TEST_F(DriverTest, RepeatedRunsInOneProcess) {
  Put(1, "John Smith", "2:5020/2 0badcafe");
  Put(2, "Ann", "2:5020/3 11111111");
  EXPECT_EQ(Run({.random_seed = 1}), kExitOk);
  EXPECT_EQ(console_, kBanner +
                          "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
                          "> encountered message from \"Ann\" to \"Tolkar\"\r\n"
                          "\r\nAnswering to 2 message(s).\r\n\r\n"
                          "> answering to message from \"John Smith\"\r\n"
                          "> answering to message from \"Ann\"\r\n" +
                          kFarewell);
  EXPECT_EQ(ListDir(dir_.Sub("mail")).size(), 4u);

  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(console_, kBanner + "There is no messages to answer on.\r\n" + kFarewell);

  // A failed open in between does not leak into the next run.
  WriteFileText(config_, "@base Xnone\r\n@from 2:5020/1,Bot\r\n");
  EXPECT_EQ(Run(), kExitNoBase);
  EXPECT_EQ(console_, kBanner + "Unable to open base Xnone, rc=#00000100");
  Put(5, "Late Comer", "2:5020/4 22222222");
  WriteFileText(config_, "@base F" + dir_.Sub("mail") + "\r\n@to Tolkar\r\n@from 2:5020/1,Bot\r\n");
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(console_, kBanner +
                          "> encountered message from \"Late Comer\" to \"Tolkar\"\r\n"
                          "\r\nAnswering to 1 message(s).\r\n\r\n"
                          "> answering to message from \"Late Comer\"\r\n" +
                          kFarewell);
}

// "@log FILE": one line per event, appended, each with the process id;
// the console stays as it is.
TEST_F(DriverTest, LogFileGetsOneLinePerEvent) {
  SetClockSource([] { return MsgDateTime{7, 4, 9, 50, 5, 3, 1999}; });
  const std::string log = dir_.Sub("tolkar.log");
  WriteFileText(log, "an earlier line\n");
  WriteFileText(config_, "@base F" + dir_.Sub("mail") +
                             "\r\n@to Tolkar\r\n@to Sysop\r\n@from 2:5020/1,Bot\r\n@subj Re\r\n"
                             "@log " +
                             log + "\r\nHi\r\n");
  Put(1, "John Smith", "2:5020/2 0badcafe");
  test::WriteMsgFile(dir_.Sub("mail/2.msg"), MsgFile{});  // to nobody configured
  WriteFileText(dir_.Sub("mail/3.msg"), "short");         // cannot be opened
  Put(4, "Ann", "2:5020/3 11111111");
  MsgFile no_msgid;
  no_msgid.from = "Jane Doe";
  no_msgid.to = "Sysop";
  no_msgid.text = "No control lines\r";
  test::WriteMsgFile(dir_.Sub("mail/5.msg"), no_msgid);
  // The message that cannot be opened makes the run end with 1.
  EXPECT_EQ(Run(), kExitNotAllAnswered);
  SetClockSource(nullptr);
  // The replies are 6 and 7; their MSGIDs are read back from them.
  auto msgid_of = [&](int n) {
    const std::string text = ReadMsgFile(dir_.Sub("mail/" + std::to_string(n) + ".msg")).text;
    const std::string head = "\x01MSGID: ";
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    return text.substr(head.size(), text.find('\r') - head.size());
  };
  const std::string stamp =
      " 05 Mar 99 07:04:09 Tolkar[" + std::to_string(static_cast<long>(getpid())) + "] ";
  EXPECT_EQ(test::ReadFileText(log),
            "an earlier line\n"
            "+" +
                stamp + "start, configuration " + config_ + ", base F" + dir_.Sub("mail") + "\n" +
                "!" + stamp + "unable to open message 00000003, rc=#00001002\n" + "-" + stamp +
                "message 00000005 from \"Jane Doe\" not answered: it has no MSGID\n" + "-" + stamp +
                "answered message 00000001 from \"John Smith\", MSGID 2:5020/2 " +
                "0badcafe, by reply 00000006, MSGID " + msgid_of(6) + "\n" + "-" + stamp +
                "answered message 00000004 from \"Ann\", MSGID 2:5020/3 11111111, " +
                "by reply 00000007, MSGID " + msgid_of(7) + "\n" + "+" + stamp +
                "end, 4 message(s) read, 3 selected, 2 answered, 0 marked as answered "
                "before, 0 not answered, 1 could not be opened\n");
  EXPECT_NE(msgid_of(6), msgid_of(7));
  // The console is the same as without a log.
  EXPECT_EQ(console_, kBanner +
                          "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
                          "Unable to open message 00000003, rc=#00001002\r\n"
                          "> encountered message from \"Ann\" to \"Tolkar\"\r\n"
                          "> encountered message from \"Jane Doe\" to \"Sysop\"\r\n"
                          "? kludge MSGID is absent.\r\n"
                          "\r\nAnswering to 2 message(s).\r\n\r\n"
                          "> answering to message from \"John Smith\"\r\n"
                          "> answering to message from \"Ann\"\r\n" +
                          kFarewell);
}

// A log that cannot be opened is reported on standard error, at the line
// that names it, and the run goes on as without one.
TEST_F(DriverTest, LogThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
  std::string err;
  SetErrorSink([&](std::string_view t) { err.append(t); });
  const std::string log = dir_.Sub("no/such/dir/tolkar.log");
  WriteFileText(config_, "@base F" + dir_.Sub("mail") +
                             "\r\n@to Tolkar\r\n@from 2:5020/1,Bot\r\n@subj Re\r\n@log " + log +
                             "\r\nHi\r\n");
  Put(1, "John Smith", "2:5020/2 0badcafe");
  EXPECT_EQ(Run(), kExitOk);
  SetErrorSink(nullptr);
  EXPECT_EQ(err, config_ + ":5: warning: unable to open the log file " + log +
                     ", rc=#00000002: the run goes on without it\n");
  EXPECT_EQ(console_, kBanner +
                          "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
                          "\r\nAnswering to 1 message(s).\r\n\r\n"
                          "> answering to message from \"John Smith\"\r\n" +
                          kFarewell);
  EXPECT_FALSE(test::FileExists(log));
}

// Whether `name` is the file of message `n`, however the base spells it.
bool IsMessageFile(const std::string& name, int n) {
  const std::string tail = std::to_string(n) + ".MSG";
  const std::string upper = UpperCase(name);
  if (upper.size() <= tail.size()) return false;
  const char before = upper[upper.size() - tail.size() - 1];
  return upper.compare(upper.size() - tail.size(), tail.size(), tail) == 0 &&
         (before == '/' || before == '\\');
}

TEST_F(DriverTest, FailingFilesAreReportedAndTheRunGoesOn) {
  Put(1, "John Smith", "2:5020/2 0badcafe");
  Put(2, "Unreadable", "2:5020/3 11111111");
  Put(3, "Ann", "2:5020/4 22222222");
  InstallFileHooks();
  const auto real = OpenFileHook;
  const std::string nowhere = dir_.Sub("no/such/dir/file");
  // Message 2 cannot be opened; no new file can be created.
  OpenFileHook = [real, nowhere](const std::string& name, uint32_t mode) {
    const uint32_t access = mode & 0xff;
    if (access == DiskFile::kCreate || access == DiskFile::kCreateNew || IsMessageFile(name, 2)) {
      return real(nowhere, mode);
    }
    return real(name, mode);
  };
  // No reply could be written: the run says so in its exit code.
  EXPECT_EQ(Run({.install_file_hooks = false}), kExitNotAllAnswered);

  const std::string head = kBanner +
                           "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
                           "Unable to open message 00000002, rc=#00001002\r\n"
                           "> encountered message from \"Ann\" to \"Tolkar\"\r\n"
                           "\r\nAnswering to 2 message(s).\r\n\r\n"
                           "> answering to message from \"John Smith\"\r\n"
                           "Unable to write message 00000004, rc=#";
  ASSERT_EQ(console_.substr(0, head.size()), head);
  // The status is whatever the base recorded last; only its form counts.
  const std::string rest = console_.substr(head.size());
  // The failed reply took no number, so the next one tries the same.
  const std::string middle =
      "\r\n> answering to message from \"Ann\"\r\nUnable to write message 00000004, rc=#";
  ASSERT_GE(rest.size(), 8 + middle.size() + 8 + 2 + kFarewell.size()) << rest;
  EXPECT_EQ(rest.substr(0, 8).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(rest.substr(8, middle.size()), middle);
  EXPECT_EQ(rest.substr(8 + middle.size() + 8), "\r\n" + kFarewell);

  // The messages whose replies failed stay unmarked for the next run.
  EXPECT_EQ(ListDir(dir_.Sub("mail")), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
  for (int n : {1, 2, 3}) {
    EXPECT_EQ(ReadMsgFile(dir_.Sub("mail/" + std::to_string(n) + ".msg")).attributes, 0) << n;
  }
}

TEST_F(DriverTest, InstallsTheFileHooksItself) {
  UninstallFileHooks();
  Put(1, "John Smith", "2:5020/2 0badcafe");
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(ListDir(dir_.Sub("mail")).size(), 2u);
}

}  // namespace
}  // namespace tolkar
