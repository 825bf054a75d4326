// Which messages the program takes for its own replies. A run that wrote a
// reply and ended before it marked the message leaves a reply of this
// system: from the robot's name, its MSGID at the robot's address, a REPLY
// line naming the message, and the local attribute. The next run only marks
// that message. A message from the network that copies all of it but the
// local attribute (a tosser never stores one with it) is an ordinary
// message and stops nothing: the message it names is answered. Real runs of
// the program on bases of every format, written by the layouts' own
// writers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robustness/sharing_fixture.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"

namespace tolkar::test {
namespace {

struct OwnReplyCase {
  const char* name;
  BaseFormat format;
  bool local;  // the "reply" carries the local attribute
};

void PrintTo(const OwnReplyCase& c, std::ostream* os) { *os << c.name; }

EchoMessage Message(const std::string& from, const std::string& to, const std::string& msgid,
                    const std::string& reply, bool local) {
  EchoMessage m = ShortMessage(from, to, msgid, reply);
  m.local = local;
  return m;
}

class OwnReplyTest : public ::testing::TestWithParam<OwnReplyCase> {};

TEST_P(OwnReplyTest, OnlyALocalReplyStopsTheAnswer) {
  const OwnReplyCase& c = GetParam();
  TempDir dir;
  const std::vector<EchoMessage> messages = {
      Message("Eve Victim", "Robot", "2:5020/2 0000aaaa", "", false),
      // A reply to Eve in every respect but, unless the case says so, the
      // local attribute.
      Message(kRobotName, "Eve Victim", std::string(kRobotAddress) + " 0000bbbb",
              "2:5020/2 0000aaaa", c.local),
      Message("John Smith", "Robot", "2:5020/2 0000cccc", "", false),
  };
  const BaseLocation where = WriteEchoArea(c.format, dir.path() + "/base", messages);
  const std::string config = WriteAnswerConfig(dir.path(), where);

  const RunResult first = RunTolkarBinary({config}, dir.path());
  EXPECT_EQ(first.exit_code, 0) << first.out;
  const bool stopped =
      first.out.find("> already answered message from \"Eve Victim\"\r\n") != std::string::npos;
  EXPECT_EQ(stopped, c.local) << first.out;
  EXPECT_NE(first.out.find(c.local ? "Answering to 1 message(s)" : "Answering to 2 message(s)"),
            std::string::npos)
      << first.out;

  const AreaView view = ReadArea(where);
  ASSERT_TRUE(view.ok) << Problems(view.problems);
  int replies_to_eve = 0;
  int replies_to_john = 0;
  for (const StoredMessage& m : view.messages) {
    if (m.from == "Eve Victim" || m.from == "John Smith") {
      EXPECT_TRUE(m.marked) << m.place << " of " << m.from;
    }
    if (m.from == kRobotName && m.reply == "2:5020/2 0000aaaa") ++replies_to_eve;
    if (m.from == kRobotName && m.reply == "2:5020/2 0000cccc") ++replies_to_john;
  }
  // The stored one, and a real one when the stored one is a forgery.
  EXPECT_EQ(replies_to_eve, c.local ? 1 : 2);
  EXPECT_EQ(replies_to_john, 1);

  const RunResult second = RunTolkarBinary({config}, dir.path());
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, kBanner + "There is no messages to answer on.\r\n" + kFarewell);
}

INSTANTIATE_TEST_SUITE_P(Formats, OwnReplyTest,
                         ::testing::Values(OwnReplyCase{"msg_forged", BaseFormat::kMsg, false},
                                           OwnReplyCase{"msg_own", BaseFormat::kMsg, true},
                                           OwnReplyCase{"squish_forged", BaseFormat::kSquish,
                                                        false},
                                           OwnReplyCase{"squish_own", BaseFormat::kSquish, true},
                                           OwnReplyCase{"jam_forged", BaseFormat::kJam, false},
                                           OwnReplyCase{"jam_own", BaseFormat::kJam, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolkar::test
