// The order in which the answering loop writes, over a base held in memory
// whose writes are noted in the durable-write record as a format's would
// be: every reply is written before the barrier, every mark after it, and a
// barrier that fails leaves the marks unwritten.

#include "app/durable_order.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/reply_composer.h"
#include "app/selection.h"
#include "fake_message_base.h"
#include "support/date_time.h"
#include "support/file_hooks.h"
#include "support/runtime.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::FakeMessage;
using test::FakeMessageBase;
using test::TempDir;

// What the base held when a sync was asked for.
struct SyncSeen {
  SyncTarget target;
  int replies = 0;        // messages from the robot
  int marks_written = 0;  // writes of the originals (their marks)
};

class DurableOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    ForgetWrites();
    SetClockSource([] { return MsgDateTime{7, 4, 9, 50, 5, 3, 1999}; });
    SetConsoleSink([this](std::string_view s) { console_.append(s); });
    ASSERT_EQ(mkdir(dir_.Sub("base").c_str(), 0755), 0);
    auto base = std::make_unique<FakeMessageBase>();
    base_ = base.get();
    base_->Opened = true;
    base_->durable_path = dir_.Sub("base/messages");
    state_.Base = std::move(base);
    state_.BaseSpec = "Jbase/area";
    state_.FromName = "Robot";
    state_.FromAddress = FidoAddress{2, 5020, 1, 0};
    SyncFileHook = [this](const std::string&, SyncTarget target) {
      SyncSeen seen{target};
      for (const auto& [n, m] : base_->messages) {
        if (m.from == "Robot") {
          ++seen.replies;
        } else {
          seen.marks_written += m.writes;
        }
      }
      syncs_.push_back(seen);
      if (on_sync_) on_sync_(syncs_.size());
      return sync_error_;
    };
  }
  void TearDown() override {
    SetConsoleSink(nullptr);
    SetClockSource(nullptr);
    ForgetWrites();
    InstallFileHooks();
  }

  // Logs the run into a file of the test; LogText reads it back.
  void OpenLog() {
    int error = 0;
    ASSERT_TRUE(state_.Log.Open(dir_.Sub("run.log"), error)) << error;
  }
  std::string LogText() { return test::ReadFileText(dir_.Sub("run.log")); }

  void AddSelected(int32_t n, const std::string& from, const std::string& serial,
                   bool answered_before = false) {
    FakeMessage m;
    m.from = from;
    m.to = "Robot";
    m.text = "\x01MSGID: 2:5020/2 " + serial + "\rQuestion\r";
    base_->messages[n] = m;
    state_.Selected.push_back(
        SelectedMessage{n, n, MsgIdKey("2:5020/2 " + serial), answered_before});
  }

  TempDir dir_;
  RunState state_;
  FakeMessageBase* base_ = nullptr;
  std::string console_;
  std::vector<SyncSeen> syncs_;
  int sync_error_ = 0;
  std::function<void(std::size_t)> on_sync_;
};

TEST_F(DurableOrderTest, RepliesAreDurableBeforeAnyMarkAndTheMarksAtTheClose) {
  AddSelected(1, "First", "00000001");
  AddSelected(2, "Second", "00000002");
  AddSelected(3, "Third", "00000003");
  AnswerAll(state_);
  ASSERT_EQ(syncs_.size(), 1u);
  EXPECT_EQ(syncs_[0].target, SyncTarget::kFileData);
  EXPECT_EQ(syncs_[0].replies, 3);
  EXPECT_EQ(syncs_[0].marks_written, 0);
  for (int32_t n : {1, 2, 3}) EXPECT_EQ(base_->messages[n].writes, 1) << n;

  MakeRunDurable(state_);
  ASSERT_EQ(syncs_.size(), 2u);
  EXPECT_EQ(syncs_[1].marks_written, 3);
  EXPECT_FALSE(state_.AnswerFailed);
}

TEST_F(DurableOrderTest, RepliesThatCannotBeMadeDurableGetNoMark) {
  AddSelected(1, "First", "00000001");
  AddSelected(2, "Second", "00000002");
  OpenLog();
  sync_error_ = EIO;
  AnswerAll(state_);
  EXPECT_EQ(console_,
            "\r\nAnswering to 2 message(s).\r\n\r\n"
            "> answering to message from \"First\"\r\n"
            "> answering to message from \"Second\"\r\n"
            "Unable to sync base Jbase/area, rc=#00000005\r\n");
  EXPECT_TRUE(state_.AnswerFailed);
  for (int32_t n : {1, 2}) EXPECT_EQ(base_->messages[n].writes, 0) << n;
  EXPECT_EQ(base_->messages.size(), 4u);  // the replies stay
  EXPECT_NE(LogText().find("] unable to sync the base Jbase/area (" + dir_.Sub("base/messages") +
                           "), rc=#00000005; the answered messages are left unmarked for the next "
                           "run\n"),
            std::string::npos)
      << LogText();
}

// A disk that fills up once the replies are durable: every mark fails, is
// reported with the number of its message, and the run is not a success.
TEST_F(DurableOrderTest, MarksThatCannotBeWrittenAreReported) {
  AddSelected(1, "First", "00000001");
  AddSelected(2, "Second", "00000002");
  OpenLog();
  on_sync_ = [this](std::size_t) { base_->write_status = 0x2009; };
  AnswerAll(state_);
  EXPECT_EQ(console_,
            "\r\nAnswering to 2 message(s).\r\n\r\n"
            "> answering to message from \"First\"\r\n"
            "> answering to message from \"Second\"\r\n"
            "Unable to write message 00000001, rc=#00002009\r\n"
            "Unable to write message 00000002, rc=#00002009\r\n");
  EXPECT_TRUE(state_.AnswerFailed);
  EXPECT_EQ(state_.RepliesWritten, 2);
  for (const char* n : {"00000001", "00000002"}) {
    EXPECT_NE(LogText().find(std::string("unable to mark message ") + n + ", rc=#00002009\n"),
              std::string::npos)
        << LogText();
  }
}

// Messages an earlier run answered are marked only once the file systems
// that hold its replies are durable; when that fails, none is marked.
TEST_F(DurableOrderTest, MarksOfEarlierRepliesWaitForTheFileSystems) {
  struct Case {
    const char* name;
    int sync_error;
    int want_marks;
    const char* want_console;
  } cases[] = {
      {"durable", 0, 1, "> already answered message from \"First\"\r\n"},
      {"sync fails", EIO, 0, "Unable to sync base Jbase/area, rc=#00000005\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetWrites();
    base_->messages.clear();
    state_.Selected.clear();
    state_.AnswerFailed = false;
    syncs_.clear();
    console_.clear();
    sync_error_ = c.sync_error;
    AddSelected(1, "First", "00000001", true);
    AddSelected(2, "Second", "00000002");
    // The walk read the messages, as the selection pass does.
    for (int32_t n : {1, 2}) {
      base_->SetPosition(n);
      ASSERT_TRUE(base_->OpenMessage());
      base_->CloseMessage();
    }
    MarkAnsweredBefore(state_);
    ASSERT_EQ(syncs_.size(), 1u);
    EXPECT_EQ(syncs_[0].target, SyncTarget::kFileSystem);
    EXPECT_EQ(syncs_[0].marks_written, 0);
    EXPECT_EQ(base_->messages[1].writes, c.want_marks);
    EXPECT_EQ(base_->messages[2].writes, 0);
    EXPECT_EQ(console_, c.want_console);
    EXPECT_EQ(state_.AnswerFailed, c.sync_error != 0);
  }
}

}  // namespace
}  // namespace tolkar
