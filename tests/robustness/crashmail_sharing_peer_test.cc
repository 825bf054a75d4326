// A real tosser writing into an area while the real program answers there:
// in each round packets are made with crashwrite, then crashmail tosses them
// into a *.MSG or a JAM area while a run of the program is started on the
// same area. Neither waits for the other; the JAM lock and the *.MSG way of
// publishing a new file keep them from losing each other's messages. After
// the last round, and one more run that answers what came in after the
// previous runs had looked:
//  - every tossed message is in the area exactly once, whole;
//  - the runs together wrote exactly one reply per message to Robot (their
//    consoles' answering lines), and every message to Robot is marked;
//  - in JAM every message to Robot has its reply (counted by the REPLY line
//    that carries its MSGID), to its sender, and none has two;
//  - the area holds nothing else.
// How the two interleave differs from run to run; what is checked does not.
//
// In *.MSG a reply may be gone afterwards: crashmail reads the directory
// once, when it stores the first message of a toss, and then writes its
// messages at the numbers that follow the highest it saw, with O_TRUNC. A
// reply published meanwhile at one of those numbers is overwritten by the
// tosser, which nothing in the directory can prevent (it has no lock
// convention, and crashmail does not look). So for *.MSG a missing reply
// is allowed where the consoles show it was written, and the test counts
// those overwritten replies apart.

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "robustness/sharing_fixture.h"
#include "testutil/crashmail_peer.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"

namespace tolkar::test {
namespace {

constexpr int kRounds = 3;
constexpr int kPacketsPerRound = 30;
constexpr int kMaxRunsPerToss = 8;

struct TossCase {
  const char* name;
  CrashmailPeer::AreaType type;
};

void PrintTo(const TossCase& c, std::ostream* os) { *os << c.name; }

const TossCase kTossCases[] = {
    {"msg", CrashmailPeer::AreaType::kMsg},
    {"jam", CrashmailPeer::AreaType::kJam},
};

// What was put into a packet.
struct Tossed {
  std::string from, to, subject, msgid;
  std::vector<std::string> body;
};

// Message n (from 1): every other one to Robot, the rest to All; every
// fifth one long enough to fill more than one 1024-byte piece.
Tossed MakeTossed(int n) {
  static const char* const kSenders[] = {"John Smith", "Mary Jones", "Ivan Petrov"};
  Tossed t;
  t.from = kSenders[n % 3];
  t.to = n % 2 == 1 ? "Robot" : "All";
  t.subject = "Tossed message " + std::to_string(n);
  char serial[16];
  std::snprintf(serial, sizeof serial, "%08x", 0x5c000000u + static_cast<unsigned>(n));
  t.msgid = std::string(CrashmailPeer::kLinkAddress) + " " + serial;
  t.body.push_back("This is tossed message " + std::to_string(n) + ".");
  const int extra = n % 5 == 0 ? 30 : 2;
  for (int k = 1; k <= extra; ++k) {
    t.body.push_back("Line " + std::to_string(k) + " of message " + std::to_string(n) +
                     ", long enough to give the text some weight.");
  }
  return t;
}

class CrashmailSharingTest : public RobustnessTest,
                             public ::testing::WithParamInterface<TossCase> {};

TEST_P(CrashmailSharingTest, TossingWhileAnsweringLosesNothingAndAnswersEachMessageOnce) {
  if (!CrashmailAvailable()) GTEST_SKIP() << CrashmailMissingMessage();
  const TossCase& c = GetParam();
  TempDir root;
  const bool jam = c.type == CrashmailPeer::AreaType::kJam;
  // Whether the tosser may overwrite a reply (see above).
  const bool overwritable = !jam;
  const BaseLocation where{jam ? BaseFormat::kJam : BaseFormat::kMsg,
                           jam ? root.Sub("jam/area") : root.Sub("area")};
  CrashmailPeer peer(root.path(), c.type, where.path);
  const std::string config = WriteAnswerConfig(root.path(), where);

  std::vector<Tossed> tossed;
  auto write_round = [&]() {
    for (int i = 0; i < kPacketsPerRound; ++i) {
      const Tossed t = MakeTossed(static_cast<int>(tossed.size()) + 1);
      OutgoingMessage m;
      m.from_name = t.from;
      m.to_name = t.to;
      m.subject = t.subject;
      m.msgid = OutgoingMessage::MsgId::kGiven;
      m.msgid_text = t.msgid;
      m.body = t.body;
      if (!peer.WritePacket(m)) return false;
      tossed.push_back(t);
    }
    return true;
  };

  // The first round alone makes the area.
  ASSERT_TRUE(write_round()) << peer.Log();
  ASSERT_TRUE(peer.Toss()) << peer.Log();

  int runs = 0, tossed_beside = 0, retossed = 0, written = 0;
  std::string consoles;
  for (int round = 1; round <= kRounds; ++round) {
    ASSERT_TRUE(write_round()) << peer.Log();
    tossed_beside += kPacketsPerRound;
    // Runs follow one another for as long as crashmail tosses (at least
    // one, at most kMaxRunsPerToss), so several of them meet the toss at
    // whatever point it has reached.
    StartedProgram toss = StartProgram(
        kCrashmail, {"SETTINGS", peer.ConfigPath(), "TOSSDIR", peer.TossDir(), "NOSECURITY"},
        root.path());
    int runs_in_round = 0;
    do {
      const RunResult answering = RunTolkarBinary({config}, root.path());
      ++runs;
      ++runs_in_round;
      consoles += "round " + std::to_string(round) + ", run " + std::to_string(runs_in_round) +
                  ":\n" + answering.out;
      EXPECT_EQ(answering.exit_code, kExitOk) << answering.out << answering.err;
      written += CountOf(answering.out, "> answering to message from \"");
    } while (!ProgramEnded(toss) && runs_in_round < kMaxRunsPerToss);
    const RunResult tossing = WaitProgram(toss);
    consoles += tossing.out + tossing.err;
    // A toss that found the base locked leaves its packets; they are
    // tossed again now.
    if (tossing.exit_code != 0 || !ListDir(peer.TossDir()).empty()) {
      ++retossed;
      ASSERT_TRUE(peer.Toss()) << peer.Log();
    }
  }
  const RunResult last = RunTolkarBinary({config}, root.path());
  ++runs;
  EXPECT_EQ(last.exit_code, kExitOk) << last.out;
  written += CountOf(last.out, "> answering to message from \"");
  consoles += "the last run:\n" + last.out;

  // Nothing went to crashmail's BAD area.
  EXPECT_TRUE(ListDir(root.Sub("crashmail/bad")).empty()) << peer.Log();

  const AreaView view = ReadArea(where);
  ASSERT_TRUE(view.ok) << Problems(view.problems);
  EXPECT_TRUE(view.problems.empty() && view.strays.empty())
      << Problems(view.problems) << Problems(view.strays);

  std::map<std::string, std::vector<const StoredMessage*>> by_subject;
  std::map<std::string, std::vector<const StoredMessage*>> replies;  // by REPLY data
  std::vector<std::string> problems;
  for (const StoredMessage& m : view.messages) {
    if (m.from == kRobotName) {
      replies[m.reply].push_back(&m);
    } else {
      by_subject[m.subject].push_back(&m);
    }
  }
  int lost = 0, twice = 0, unanswered = 0, to_answer = 0, present_replies = 0;
  std::map<std::string, const Tossed*> robot_by_msgid;
  for (const Tossed& t : tossed) {
    const auto it = by_subject.find(t.subject);
    const std::size_t copies = it == by_subject.end() ? 0 : it->second.size();
    if (copies != 1) {
      ++lost;
      problems.push_back("\"" + t.subject + "\" is there " + std::to_string(copies) + " times");
      continue;
    }
    const StoredMessage& m = *it->second[0];
    std::string text;
    for (const std::string& line : t.body) text += line + "\r";
    if (m.from != t.from || m.to != t.to || m.msgid != t.msgid ||
        m.body.find(text) == std::string::npos) {
      ++lost;
      problems.push_back("\"" + t.subject + "\" (" + m.place + ") is not whole: from \"" +
                         m.from + "\", to \"" + m.to + "\", MSGID \"" + m.msgid + "\", body \"" +
                         m.body + "\"");
    }
    const bool robot = t.to == "Robot";
    if (m.marked != robot) {
      problems.push_back("\"" + t.subject + "\" (" + m.place + ") is " +
                         (m.marked ? "marked" : "not marked"));
    }
    if (!robot) continue;
    ++to_answer;
    robot_by_msgid[t.msgid] = &t;
    const std::size_t n = replies.count(t.msgid) != 0 ? replies[t.msgid].size() : 0;
    present_replies += static_cast<int>(n);
    if (n == 0) {
      ++unanswered;
      if (!overwritable) problems.push_back("\"" + t.subject + "\" has no reply");
    } else if (n > 1) {
      ++twice;
      problems.push_back("\"" + t.subject + "\" has " + std::to_string(n) + " replies");
    }
    for (const StoredMessage* r : replies[t.msgid]) {
      if (r->to != t.from || r->subject != "Re: your question" ||
          r->body.rfind("Hello " + t.from.substr(0, t.from.find(' ')) + ",\r", 0) != 0) {
        problems.push_back("the reply " + r->place + " to \"" + t.subject + "\" is not whole");
      }
    }
  }
  for (const auto& [reply, list] : replies) {
    if (robot_by_msgid.count(reply) == 0) {
      problems.push_back(std::to_string(list.size()) + " message(s) from the robot reply to \"" +
                         reply + "\", which is no message to Robot");
    }
  }
  for (const auto& [subject, list] : by_subject) {
    if (subject.rfind("Tossed message ", 0) != 0) {
      problems.push_back(std::to_string(list.size()) + " message(s) \"" + subject +
                         "\" that nobody wrote");
    }
  }
  EXPECT_EQ(to_answer, static_cast<int>(tossed.size() / 2));
  // One reply written per message to Robot, by all runs together.
  EXPECT_EQ(written, to_answer) << consoles;
  // A reply that is missing was written and then overwritten (only where
  // the tosser may do so); none is missing otherwise.
  const int overwritten = written - present_replies;
  EXPECT_EQ(overwritten, unanswered);
  if (!overwritable) {
    EXPECT_EQ(overwritten, 0);
  }
  EXPECT_TRUE(problems.empty()) << Problems(problems) << consoles << peer.Log();
  std::cout << "[ figures  ] crashmail " << c.name << ": " << kRounds << " rounds of tossing "
            << kPacketsPerRound << " packets while a run answers (" << tossed_beside
            << " messages tossed beside the program, " << tossed.size() << " in all, "
            << to_answer << " to Robot; " << runs << " runs, " << retossed
            << " tosses repeated), replies written " << written << ", lost " << lost
            << ", answered twice " << twice << ", left unanswered by the program "
            << unanswered - overwritten << ", replies overwritten by crashmail afterwards "
            << overwritten << "\n";
}

INSTANTIATE_TEST_SUITE_P(Areas, CrashmailSharingTest, ::testing::ValuesIn(kTossCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolkar::test
