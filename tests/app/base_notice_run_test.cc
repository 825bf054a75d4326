// A base whose own records disagree in a way no stopped run of this program
// explains is read as it stands and told of once: one "Notice on base" line
// after the walk, on the console (or, with -q, on standard error naming the
// configuration) and as a warning in the log. The run goes on, answers what
// it can, writes no count it did not cause and ends as it would have.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testutil/byte_writer.h"
#include "testutil/jam_layout.h"
#include "testutil/jam_reader.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"
#include "testutil/squish_layout.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

JamMsgSpec JamMessage(const std::string& from, const std::string& to, const std::string& msgid) {
  JamMsgSpec m;
  m.subfields = {{jam_id::kSenderName, from},
                 {jam_id::kReceiverName, to},
                 {jam_id::kSubject, "Question"},
                 {jam_id::kOAddress, "2:5020/2.0"},
                 {jam_id::kMsgId, msgid}};
  m.msgid_crc = JamNameCrc(msgid);
  m.text = "Hello\r";
  m.attribute = jam_attr::kTypeEcho;
  m.date_written = 920617449;
  m.date_processed = 920617449;
  return m;
}

SqFixtureMessage SquishMessage(const std::string& from, const std::string& to,
                               const std::string& msgid) {
  SqFixtureMessage m;
  m.from = from;
  m.to = to;
  m.subj = "Question";
  m.control = SqControlInfo({"MSGID: " + msgid});
  m.body = "Hello\r";
  return m;
}

struct NoticeCase {
  const char* name;
  // Writes the base into the directory; its specifier.
  std::function<std::string(const std::string& dir)> make;
  // What the notice says after "Notice on base SPECIFIER: ".
  std::string notice;
  // Whether a run that writes into the base puts the disagreement right:
  // JAM's ActiveMsgs is the live messages' count; a Squish num_msg is never
  // lowered.
  bool written_right;
};

std::vector<NoticeCase> Cases() {
  return {
      {"JamActiveMsgsAboveTheLiveMessages",
       [](const std::string& dir) {
         JamBaseSpec layout;
         layout.messages = {JamMessage("John Smith", "Robot", "2:5020/2 0badcafe"),
                            JamMessage("Ann Abel", "All", "2:5020/2 0badcaff")};
         layout.active_msgs = 5;
         WriteJamBase(dir + "/area", layout);
         return "J" + dir + "/area";
       },
       "the base header counts 5 active messages, the index 2 live ones", true},
      {"SquishNumMsgAboveTheIndex",
       [](const std::string& dir) {
         SquishFixture fixture;
         fixture.AddMessage(SquishMessage("John Smith", "Robot", "2:5020/2 0badcafe"));
         fixture.AddMessage(SquishMessage("Ann Abel", "All", "2:5020/2 0badcaff"));
         fixture.Finish();
         fixture.header.num_msg = 5;
         fixture.header.high_msg = 5;
         fixture.Write(dir + "/area");
         return "S" + dir + "/area";
       },
       "the base header counts 5 messages, the index 2", false},
  };
}

class BaseNoticeRunTest : public ::testing::TestWithParam<NoticeCase> {};

// The area of a case in `dir`, with a configuration that answers Robot
// there and logs into tolkar.log; the base's specifier.
std::string MakeArea(const NoticeCase& c, const TempDir& dir) {
  const std::string specifier = c.make(dir.path());
  WriteFileText(dir.Sub("answer.cfg"), "@base " + specifier +
                                           "\r\n@to Robot\r\n@from 2:5020/1,Robot\r\n@subj Re: "
                                           "hi\r\n@log tolkar.log\r\nHello @firstname\r\n");
  return specifier;
}

TEST_P(BaseNoticeRunTest, IsToldOnceAndTheRunGoesOn) {
  const NoticeCase& c = GetParam();
  TempDir dir;
  const std::string specifier = MakeArea(c, dir);
  const std::string line = "Notice on base " + specifier + ": " + c.notice;

  const RunResult run = RunTolkarBinary({"answer.cfg"}, dir.path());
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, kBanner + "> encountered message from \"John Smith\" to \"Robot\"\r\n" + line +
                         "\r\n\r\nAnswering to 1 message(s).\r\n\r\n"
                         "> answering to message from \"John Smith\"\r\n" +
                         kFarewell);
  EXPECT_EQ(run.err, "");
  const std::string log = ReadFileText(dir.Sub("tolkar.log"));
  EXPECT_NE(log.find("] notice on the base " + specifier + ": " + c.notice + "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("notice"), log.rfind("notice")) << log;

  // The next run has nothing to answer; it tells of the disagreement again
  // unless the run that wrote into the base put it right.
  const RunResult again = RunTolkarBinary({"answer.cfg"}, dir.path());
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out.find("Notice on base ") != std::string::npos, !c.written_right) << again.out;
  EXPECT_NE(again.out.find("There is no messages to answer on.\r\n"), std::string::npos);
}

TEST_P(BaseNoticeRunTest, QuietRunsTellItOnStandardError) {
  const NoticeCase& c = GetParam();
  TempDir dir;
  const std::string specifier = MakeArea(c, dir);
  const RunResult quiet = RunTolkarBinary({"-q", "answer.cfg"}, dir.path());
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "answer.cfg: Notice on base " + specifier + ": " + c.notice + "\n");
}

INSTANTIATE_TEST_SUITE_P(States, BaseNoticeRunTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolkar::test
