// The MSGID serials of real runs of the program. Runs that share one serial
// record (areas answered one after the other, and at the same time) never
// give two replies of the robot's address the same serial; a base that
// holds a hostile serial of that address (ffffffff) does not make later
// runs wrap around and repeat theirs, also without a usable record; and
// runs after the clock was set back a day go on above the serials given out
// before. The clock of the built program is the system's: a clock set back
// a day is a record, or a base, whose serials lie a day ahead of it, which
// is what the program sees after the clock went back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "robustness/sharing_fixture.h"
#include "testutil/run_program.h"

namespace tolkar::test {
namespace {

constexpr BaseFormat kFormats[] = {BaseFormat::kMsg, BaseFormat::kSquish, BaseFormat::kJam};

std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

uint32_t Now() { return static_cast<uint32_t>(std::time(nullptr)); }

// The serials of the robot's replies in an area, in the order the reader
// finds them; a reply whose MSGID is not "<robot address> <8 hex digits>"
// fails the test.
std::vector<uint32_t> SerialsOfReplies(const BaseLocation& where) {
  const AreaView view = ReadArea(where);
  EXPECT_TRUE(view.ok && view.problems.empty()) << Problems(view.problems);
  std::vector<uint32_t> out;
  const std::string prefix = std::string(kRobotAddress) + " ";
  for (const StoredMessage& m : view.messages) {
    if (m.from != kRobotName || m.reply.empty()) continue;
    const std::string serial = m.msgid.rfind(prefix, 0) == 0 ? m.msgid.substr(prefix.size()) : "";
    const bool hex =
        serial.size() == 8 && serial.find_first_not_of("0123456789abcdef") == std::string::npos;
    EXPECT_TRUE(hex) << m.place << ": MSGID \"" << m.msgid << "\"";
    if (hex) out.push_back(static_cast<uint32_t>(std::stoul(serial, nullptr, 16)));
  }
  return out;
}

// The serials that occur more than once.
std::vector<uint32_t> Repeated(std::vector<uint32_t> serials) {
  std::sort(serials.begin(), serials.end());
  std::vector<uint32_t> out;
  for (std::size_t i = 1; i < serials.size(); ++i) {
    if (serials[i] == serials[i - 1] && (out.empty() || out.back() != serials[i])) {
      out.push_back(serials[i]);
    }
  }
  return out;
}

// A message of the robot itself, as an earlier run (or something posing as
// one) left it: from the robot's name with a MSGID of its address.
EchoMessage RobotMessage(uint32_t serial) {
  EchoMessage m;
  m.from = kRobotName;
  m.to = "John Smith";
  m.subject = "An earlier message of the robot";
  m.msgid = std::string(kRobotAddress) + " " + Hex8(serial);
  m.body = {"Hello John,", "--- " TOLKAR_PRODUCT, " * Origin: * VELMORA * (2:5020/1.0)"};
  return m;
}

// An area of `messages` (12 of every 30 to answer) beside an answering
// configuration that uses the serial record `record`.
struct Area {
  BaseLocation where;
  std::string dir, config;
};

Area MakeArea(BaseFormat format, const std::string& dir, const std::vector<EchoMessage>& messages,
              const std::string& record) {
  Area a;
  a.dir = dir;
  a.where = WriteEchoArea(format, dir + "/base", messages);
  a.config = WriteAnswerConfig(dir, a.where, record);
  return a;
}

// Ten areas answered one after the other, each by a run of its own: all 40
// replies have distinct serials, and the record holds the last.
TEST(SerialsTest, TenAreasAnsweredBackToBackGiveDistinctSerials) {
  TempDir root;
  const std::string record = root.Sub("state/serials");
  std::vector<uint32_t> all;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("area " + std::to_string(i));
    const Area area =
        MakeArea(kFormats[i % 3], root.Sub("area" + std::to_string(i)), MakeEchoArea(10), record);
    const RunResult r = RunTolkarBinary({area.config}, area.dir);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<uint32_t> serials = SerialsOfReplies(area.where);
    EXPECT_EQ(serials.size(), 4u);
    all.insert(all.end(), serials.begin(), serials.end());
  }
  EXPECT_EQ(all.size(), 40u);
  EXPECT_EQ(Repeated(all), std::vector<uint32_t>{});
  EXPECT_EQ(ReadFileText(record), Hex8(*std::max_element(all.begin(), all.end())) + "\n");
}

// Four runs started at once, each on an area of its own, three times over
// with the same record: no serial twice among all their replies.
TEST(SerialsTest, FourRunsAtOnceOnFourAreasGiveDistinctSerials) {
  TempDir root;
  const std::string record = root.Sub("state/serials");
  std::vector<uint32_t> all;
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::vector<Area> areas;
    for (int i = 0; i < 4; ++i) {
      areas.push_back(MakeArea(kFormats[i % 3],
                               root.Sub("t" + std::to_string(trial) + "a" + std::to_string(i)),
                               MakeEchoArea(30), record));
    }
    std::vector<StartedProgram> started;
    for (const Area& a : areas) started.push_back(StartProgram(TolkarBinary(), {a.config}, a.dir));
    for (StartedProgram& s : started) {
      const RunResult r = WaitProgram(s);
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
    }
    for (const Area& a : areas) {
      const std::vector<uint32_t> serials = SerialsOfReplies(a.where);
      EXPECT_EQ(serials.size(), 12u);
      all.insert(all.end(), serials.begin(), serials.end());
    }
  }
  EXPECT_EQ(all.size(), 144u);
  EXPECT_EQ(Repeated(all), std::vector<uint32_t>{});
}

// Adds a message to Robot to a *.MSG area, under the next free number.
void AddQuestion(const BaseLocation& where, int n) {
  int highest = 0;
  for (const std::string& name : ListDir(where.path)) {
    if (sharing_detail::IsMsgName(name)) highest = std::max(highest, std::stoi(name));
  }
  MsgFile m;
  m.from = "Late Asker";
  m.to = "Robot";
  m.subject = "Question " + std::to_string(n);
  m.attributes = kMsgSent;
  m.text = "\x01MSGID: 2:5020/2 " + Hex8(0x3b000000u + static_cast<uint32_t>(n)) + "\rQuestion " +
           std::to_string(n) + "\r";
  WriteMsgFile(where.path + "/" + std::to_string(highest + 1) + ".msg", m);
}

// A base that holds "<robot address> ffffffff": three runs on it, with new
// questions before the second and the third, never repeat a serial, and
// none is pushed to the end of the serials or round to the start. Without a
// usable record the base's own serials keep the runs apart.
TEST(SerialsTest, HostileSerialInTheBaseDoesNotMakeRunsRepeat) {
  const struct {
    const char* name;
    const char* record;  // under the test's directory
    bool usable;
  } cases[] = {
      {"with the record", "state/serials", true},
      {"without a usable record", "plain/serials", false},  // "plain" is a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    WriteFileText(root.Sub("plain"), "not a directory\n");
    std::vector<EchoMessage> messages = MakeEchoArea(10);
    messages.push_back(RobotMessage(0xffffffffu));
    const Area area = MakeArea(BaseFormat::kMsg, root.Sub("area"), messages, root.Sub(c.record));
    const uint32_t start = Now();
    std::vector<uint32_t> seen;
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      if (run > 1) {
        AddQuestion(area.where, 2 * run);
        AddQuestion(area.where, 2 * run + 1);
      }
      const RunResult r = RunTolkarBinary({area.config}, area.dir);
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      if (c.usable) {
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.err, area.config + ": warning: unable to lock the serial record " +
                             root.Sub(c.record) +
                             ", rc=#00000014: the serials of this run are not recorded\n");
      }
      seen = SerialsOfReplies(area.where);
    }
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(Repeated(seen), std::vector<uint32_t>{});
    const uint32_t end = Now();
    for (uint32_t s : seen) {
      EXPECT_GE(s, start);
      EXPECT_LT(s, end + 60) << "pushed ahead of the clock";
    }
  }
}

// After the clock went back a day the serials recorded or stored before lie
// a day ahead of it; new ones go on above them.
class ClockSetBackTest : public ::testing::TestWithParam<BaseFormat> {};

TEST_P(ClockSetBackTest, NewSerialsStayAboveTheRecordedOnes) {
  const uint32_t ahead = Now() + 86400 - 600;  // given out before the clock went back
  const struct {
    const char* name;
    bool in_record;  // the record holds `ahead`
    bool in_base;    // the base holds replies of the robot up to `ahead`
  } cases[] = {
      {"in the record", true, false},
      {"in the base, without the record", false, true},
      {"in both", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string record = root.Sub("state/serials");
    if (c.in_record) {
      std::filesystem::create_directories(root.Sub("state"));
      WriteFileText(record, Hex8(ahead) + "\n");
    }
    std::vector<EchoMessage> messages = MakeEchoArea(10);
    if (c.in_base) {
      messages.push_back(RobotMessage(ahead - 1));
      messages.push_back(RobotMessage(ahead));
    }
    const Area area = MakeArea(GetParam(), root.Sub("area"), messages, record);
    const RunResult r = RunTolkarBinary({area.config}, area.dir);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<uint32_t> serials = SerialsOfReplies(area.where);
    ASSERT_EQ(serials.size(), 4u);
    for (uint32_t s : serials) EXPECT_GT(s, ahead);
    EXPECT_EQ(Repeated(serials), std::vector<uint32_t>{});
    EXPECT_EQ(ReadFileText(record), Hex8(*std::max_element(serials.begin(), serials.end())) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ClockSetBackTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<BaseFormat>& info) {
                           return std::string(FormatName(info.param));
                         });

}  // namespace
}  // namespace tolkar::test
