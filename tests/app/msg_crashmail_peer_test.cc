// The round trip with a real tosser: Debian's crashmail tosses packets into
// a *.MSG echo area, tolkar answers there, and crashmail exports the reply.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msg_layout.h"
#include "support/version.h"
#include "testutil/crashmail_peer.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

// Only ASCII A to Z count against a name, so digits, dots and an empty string pass: "2.msg" is
// accepted, "2.MSG" is not.
bool IsLowerCase(const std::string& s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Brackets keep empty entries visible in a failure message: {"a", ""} becomes "[a] [] ".
std::string Dump(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "[" + x + "] ";
  return s;
}

TEST(MsgCrashmailPeerTest, TossAnswerScan) {
  if (!CrashmailAvailable()) GTEST_SKIP() << CrashmailMissingMessage();
  TempDir root;
  const std::string area = root.Sub("area");
  CrashmailPeer peer(root.path(), CrashmailPeer::AreaType::kMsg, area);

  OutgoingMessage question;
  question.from_name = "John Smith";
  question.to_name = "Tolkar";
  question.subject = "Anybody there?";
  question.body = {"Hello Tolkar,", "are you there?"};
  ASSERT_TRUE(peer.WritePacket(question)) << peer.Log();
  // Read before the second packet is written, while the question is still the last message; the
  // reply's REPLY kludge is compared with it below.
  const std::string question_msgid = peer.LastMsgId();
  ASSERT_FALSE(question_msgid.empty()) << peer.Log();

  // Addressed to another name, so the expected output below, with one message encountered, also
  // shows that this one is passed over.
  OutgoingMessage other;
  other.from_name = "Ann Other";
  other.to_name = "Somebody Else";
  other.subject = "Not for the robot";
  ASSERT_TRUE(peer.WritePacket(other)) << peer.Log();
  ASSERT_TRUE(peer.Toss()) << peer.Log();
  const std::vector<std::string> tossed = ListDir(area);
  ASSERT_FALSE(tossed.empty()) << peer.Log();

  // "@rnd" draws from answers.txt, which holds a single line, so the reply body is predictable and
  // can be compared exactly.
  WriteFileText(root.Sub("answer.cfg"),
                "@base F" + area +
                    "\n@to Tolkar\n@from 2:5020/1,Answering Machine\n@subj Re: your message\n"
                    "@data answers.txt\nHello @firstname!\n@rnd\n");
  WriteFileText(root.Sub("answers.txt"), "The answer is 42.\n");

  const RunResult first = RunTolkarBinary({"answer.cfg"}, root.path());
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.out, kBanner +
                           "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
                           "\r\nAnswering to 1 message(s).\r\n\r\n"
                           "> answering to message from \"John Smith\"\r\n" +
                           kFarewell)
      << "area before the run: " << Dump(tossed);

  // Exactly one new file, named in lower case like the tossed ones.
  std::vector<std::string> after = ListDir(area);
  std::vector<std::string> added;
  // std::set_difference needs both ranges sorted, so this relies on the order in which ListDir
  // returns names.
  std::set_difference(after.begin(), after.end(), tossed.begin(), tossed.end(),
                      std::back_inserter(added));
  ASSERT_EQ(added.size(), 1u) << Dump(after);
  EXPECT_TRUE(IsLowerCase(added[0])) << added[0];
  for (const auto& name : tossed) {
    // The size test comes first because size() - 4 is unsigned: for a three-letter name it would
    // wrap and substr would throw.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".msg") {
      EXPECT_TRUE(IsLowerCase(name)) << name;
    }
  }
  const MsgFile reply = ReadMsgFile(area + "/" + added[0]);
  EXPECT_EQ(reply.to, "John Smith");
  // Compares the whole word, so any bit besides the local one fails the test.
  EXPECT_EQ(reply.attributes, kMsgLocal);

  std::vector<Packet> packets;
  ASSERT_TRUE(peer.Scan(packets)) << peer.Log();
  // Collected across all packets, so the count below does not depend on how the scan splits
  // messages into packets.
  std::vector<PacketMessage> exported;
  for (const Packet& p : packets) {
    for (const PacketMessage& m : p.messages) exported.push_back(m);
  }
  // Only the reply goes out; the answered original carries the mark and is
  // not sent again.
  ASSERT_EQ(exported.size(), 1u) << peer.Log();
  const PacketMessage& m = exported[0];
  EXPECT_EQ(m.Area(), CrashmailPeer::kAreaTag);
  EXPECT_EQ(m.from_name, "Answering Machine");
  EXPECT_EQ(m.to_name, "John Smith");
  EXPECT_EQ(m.subject, "Re: your message");
  EXPECT_EQ(m.Kludge("REPLY"), question_msgid);
  EXPECT_EQ(m.Kludge("PID"), TOLKAR_PRODUCT);
  // rfind with position 0 is a prefix test. The space after the address matters: without it
  // "2:5020/10" would match too.
  EXPECT_EQ(m.Kludge("MSGID").rfind("2:5020/1 ", 0), 0u) << m.Kludge("MSGID");
  const std::vector<std::string> body = m.BodyLines();
  const std::vector<std::string> want = {"Hello John!", "The answer is 42.", "--- " TOLKAR_PRODUCT,
                                         " * Origin: * VELMORA * (2:5020/1.0)"};
  // Must stop the test when the body is short, since std::equal reads four lines from it; further
  // lines after those are allowed.
  ASSERT_GE(body.size(), want.size()) << Dump(body);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), body.begin())) << Dump(body);

  // The next run finds nothing new to answer.
  const RunResult second = RunTolkarBinary({"answer.cfg"}, root.path());
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, kBanner + "There is no messages to answer on.\r\n" + kFarewell);
  // The listing in "after" predates the scan, so neither the scan nor the second run may add,
  // remove or rename a file.
  EXPECT_EQ(ListDir(area), after);
}

}  // namespace
}  // namespace tolkar::test
