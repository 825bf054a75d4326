// Whole runs inside the test process and the serial record of their
// replies: where it lies, when it is written, and what a run does when it
// cannot be written. The clock is the tests' own (SetClockSource).

#include "app/reply_serials.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/driver.h"
#include "msg_layout.h"
#include "support/date_time.h"
#include "support/file_hooks.h"
#include "support/runtime.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::FileExists;
using test::ListDir;
using test::MsgFile;
using test::MsgLines;
using test::ReadFileText;
using test::ReadMsgFile;
using test::TempDir;
using test::WriteFileText;

// 5 March 1999 07:04:09, 36df81e9 seconds since 1970.
constexpr MsgDateTime kNow{7, 4, 9, 50, 5, 3, 1999};
constexpr uint32_t kNowSeconds = 0x36df81e9;

std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

class ReplySerialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    ResetMsgSerial();
    SetClockSource([this] { return now_; });
    SetConsoleSink([this](std::string_view s) { console_.append(s); });
    SetErrorSink([this](std::string_view s) { errors_.append(s); });
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr) saved_state_ = state;
    ::setenv("XDG_STATE_HOME", dir_.Sub("xdg").c_str(), 1);
  }
  void TearDown() override {
    if (saved_state_) ::setenv("XDG_STATE_HOME", saved_state_->c_str(), 1);
    SetClockSource({});
    SetConsoleSink({});
    SetErrorSink({});
    ResetMsgSerial();
    InstallFileHooks();
  }

  // An area `name` with two messages to Tolkar and a configuration for it;
  // `extra` is added to the configuration. The path of the configuration.
  std::string Area(const std::string& name, const std::string& extra = "") {
    const std::string mail = dir_.Sub(name);
    EXPECT_EQ(mkdir(mail.c_str(), 0755), 0);
    for (int n = 1; n <= 2; ++n) {
      MsgFile m;
      m.from = "Asker " + std::to_string(n);
      m.to = "Tolkar";
      m.text = "\x01MSGID: 2:5020/2 " + Hex8(0x3a000000u + n) + "\rA question\r";
      test::WriteMsgFile(mail + "/" + std::to_string(n) + ".msg", m);
    }
    const std::string config = dir_.Sub(name + ".cfg");
    WriteFileText(config, "@base F" + mail +
                              "\r\n@to Tolkar\r\n@from 2:5020/1,Bot\r\n@subj Re\r\n" + extra +
                              "Hi\r\n");
    return config;
  }

  // The serials of the replies a run wrote into the area (files 3 and 4).
  std::vector<uint32_t> SerialsOfReplies(const std::string& name) {
    std::vector<uint32_t> out;
    for (const char* file : {"/3.msg", "/4.msg"}) {
      const std::vector<std::string> lines = MsgLines(ReadMsgFile(dir_.Sub(name) + file).text);
      const std::string prefix = "\x01MSGID: 2:5020/1 ";
      EXPECT_FALSE(lines.empty());
      if (lines.empty() || lines[0].rfind(prefix, 0) != 0) continue;
      out.push_back(static_cast<uint32_t>(std::stoul(lines[0].substr(prefix.size()), nullptr, 16)));
    }
    return out;
  }

  int Run(const std::string& config) {
    console_.clear();
    errors_.clear();
    RunOptions options;
    options.install_file_hooks = false;
    return RunTolkar({config}, options);
  }

  TempDir dir_;
  MsgDateTime now_ = kNow;
  std::string console_, errors_;
  std::optional<std::string> saved_state_;
};

// Without "@serials" the record is $XDG_STATE_HOME/tolkar/serials, made
// with its directory by the first run that answers; a run with nothing to
// answer does not touch it.
TEST_F(ReplySerialsTest, DefaultRecordIsMadeByTheFirstRunThatAnswers) {
  const std::string config = Area("mail");
  const std::string record = dir_.Sub("xdg/tolkar/serials");
  ASSERT_EQ(Run(config), kExitOk);
  EXPECT_EQ(SerialsOfReplies("mail"), (std::vector<uint32_t>{kNowSeconds, kNowSeconds + 1}));
  EXPECT_EQ(ReadFileText(record), Hex8(kNowSeconds + 1) + "\n");
  EXPECT_EQ(errors_, "");

  ASSERT_EQ(Run(config), kExitOk);
  EXPECT_EQ(console_.find("Answering"), std::string::npos);
  EXPECT_EQ(ReadFileText(record), Hex8(kNowSeconds + 1) + "\n");
  EXPECT_EQ(ListDir(dir_.Sub("xdg/tolkar")), (std::vector<std::string>{"serials", "serials.lock"}));
}

TEST_F(ReplySerialsTest, RunWithNothingToAnswerMakesNoRecord) {
  const std::string config = Area("mail", "@twit Asker*\r\n");
  ASSERT_EQ(Run(config), kExitOk);
  EXPECT_FALSE(FileExists(dir_.Sub("xdg")));
}

// Two areas, the second answered after the clock was set back a day: its
// serials go on above those of the first.
TEST_F(ReplySerialsTest, ClockSetBackADayStillGivesSerialsAboveTheRecordedOnes) {
  const std::string record = "@serials " + dir_.Sub("serials") + "\r\n";
  ASSERT_EQ(Run(Area("first", record)), kExitOk);
  ResetMsgSerial();  // a new process would know nothing of the first run
  now_.Day = 4;
  ASSERT_EQ(Run(Area("second", record)), kExitOk);
  EXPECT_EQ(SerialsOfReplies("first"), (std::vector<uint32_t>{kNowSeconds, kNowSeconds + 1}));
  EXPECT_EQ(SerialsOfReplies("second"), (std::vector<uint32_t>{kNowSeconds + 2, kNowSeconds + 3}));
  EXPECT_EQ(ReadFileText(dir_.Sub("serials")), Hex8(kNowSeconds + 3) + "\n");
}

// A record that cannot be written is said once, on standard error and in
// the log; the console is as always, the replies are written and the run
// ends as it would have.
TEST_F(ReplySerialsTest, RecordThatCannotBeWrittenIsReportedOnceAndTheRunGoesOn) {
  const std::string log = dir_.Sub("tolkar.log");
  const std::string record = dir_.Sub("serials");
  WriteFileText(record, Hex8(kNowSeconds + 50) + "\n");
  const std::string config = Area("mail", "@serials " + record + "\r\n@log " + log + "\r\n");
  // Only the record's rename fails: the marks of the messages rename too.
  RenameFileHook = [record, real = RenameFileHook](const std::string& from, const std::string& to) {
    return to == record ? EROFS : real(from, to);
  };
  ASSERT_EQ(Run(config), kExitOk);
  const std::string problem = "unable to write the serial record " + record +
                              ", rc=#0000001e: the serials of this run are not recorded";
  EXPECT_EQ(errors_, config + ": warning: " + problem + "\n");
  EXPECT_EQ(console_.find("warning"), std::string::npos);
  const std::string logged = ReadFileText(log);
  EXPECT_NE(logged.find("? 05 Mar 99 07:04:09 Tolkar["), std::string::npos) << logged;
  EXPECT_NE(logged.find("] " + config + ": warning: " + problem + "\n"), std::string::npos)
      << logged;
  // Above what the record held, though it could not be advanced.
  EXPECT_EQ(SerialsOfReplies("mail"), (std::vector<uint32_t>{kNowSeconds + 51, kNowSeconds + 52}));
  EXPECT_EQ(ReadFileText(record), Hex8(kNowSeconds + 50) + "\n");
}

}  // namespace
}  // namespace tolkar
