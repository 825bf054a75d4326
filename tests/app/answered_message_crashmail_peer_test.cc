// Replies that show the message they answer, through a real tosser:
// Debian's crashmail tosses the question, tolkar answers it with
// "@showorig" and "@quote", crashmail exports the reply, and a second
// crashmail at the node on the other end of the link tosses it. None of
// the shown lines may act there as a line of the reply: one MSGID, no
// SEEN-BY or PATH of the question, no Via line of the ping.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msg_layout.h"
#include "testutil/crashmail_peer.h"
#include "testutil/jam_reader.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

std::string Dump(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "[" + x + "]\n";
  return s;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(AnsweredMessageCrashmailPeerTest, ShownEchomailActsAsNothingAtTheNextNode) {
  if (!CrashmailAvailable()) GTEST_SKIP() << CrashmailMissingMessage();
  TempDir root;
  const std::string area = root.Sub("here/area");
  CrashmailPeer here(root.Sub("here"), CrashmailPeer::AreaType::kMsg, area);
  const std::string far_area = root.Sub("link/echo/area");
  CrashmailPeer link =
      CrashmailPeer::LinkSide(root.Sub("link"), CrashmailPeer::AreaType::kJam, far_area);

  // The question carries a path and a SEEN-BY line of a system far away.
  OutgoingMessage question;
  question.from_name = "John Smith";
  question.to_name = "Tolkar";
  question.subject = "Test";
  question.kludges = {"PATH: 100/1", "TZUTC: 0300"};
  question.body = {"Testing, testing.", "SEEN-BY: 100/1 100/2"};
  ASSERT_TRUE(here.WritePacket(question)) << here.Log();
  const std::string question_msgid = here.LastMsgId();
  ASSERT_TRUE(here.Toss()) << here.Log();
  ASSERT_EQ(ListDir(area).size(), 1u) << here.Log();

  WriteFileText(root.Sub("here/answer.cfg"),
                "@base F" + area +
                    "\n@to Tolkar\n@from 2:5020/1,Tolkar\n@subj Re: test\nYou wrote:\n@quote\n"
                    "It arrived so:\n@showorig\n");
  const RunResult run = RunTolkarBinary({"answer.cfg"}, root.Sub("here"));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  std::vector<Packet> packets;
  std::vector<std::string> files;
  ASSERT_TRUE(here.Scan(packets, &files)) << here.Log();
  ASSERT_EQ(packets.size(), 1u) << here.Log();
  ASSERT_EQ(packets[0].messages.size(), 1u) << here.Log();
  const PacketMessage& sent = packets[0].messages[0];
  const std::vector<std::string> sent_lines = sent.Lines();
  // In the packet: one MSGID, the reply's; the question's lines as text.
  EXPECT_EQ(CountStartingWith(sent_lines, "\x01MSGID"), 1u) << Dump(sent_lines);
  EXPECT_EQ(sent.Kludge("REPLY"), question_msgid);
  EXPECT_TRUE(Contains(sent_lines, "@MSGID: " + question_msgid)) << Dump(sent_lines);
  // (The tosser joined the question's path and SEEN-BY lines with its own.)
  EXPECT_EQ(CountStartingWith(sent_lines, "@PATH: 100/1"), 1u) << Dump(sent_lines);
  EXPECT_EQ(CountStartingWith(sent_lines, "SEEN+BY: 100/1"), 1u) << Dump(sent_lines);
  EXPECT_TRUE(Contains(sent_lines, " JS> Testing, testing.")) << Dump(sent_lines);

  // The node at the other end tosses it.
  ASSERT_TRUE(link.AddToToss(files[0])) << link.Log();
  ASSERT_TRUE(link.Toss()) << link.Log();
  JamArea tossed;
  std::string error;
  ASSERT_TRUE(tossed.Load(far_area, &error)) << error << link.Log();
  std::vector<JamMessageRec> messages;
  ASSERT_TRUE(tossed.Messages(messages, &error)) << error;
  ASSERT_EQ(messages.size(), 1u) << link.Log();
  const JamMsgHeaderRec& h = messages[0].header;
  EXPECT_EQ(h.All(jam_id::kMsgId), std::vector<std::string>{sent.Kludge("MSGID")});
  EXPECT_EQ(h.All(jam_id::kReplyId), std::vector<std::string>{question_msgid});
  for (const std::string& path : h.All(jam_id::kPath2D)) {
    EXPECT_EQ(path.find("100/"), std::string::npos) << path;
  }
  for (const std::string& seen_by : h.All(jam_id::kSeenBy2D)) {
    EXPECT_EQ(seen_by.find("100/"), std::string::npos) << seen_by;
  }
  const std::vector<std::string> stored = MsgLines(messages[0].text);
  EXPECT_TRUE(Contains(stored, "@MSGID: " + question_msgid)) << Dump(stored);
  EXPECT_EQ(CountStartingWith(stored, "@PATH: 100/1"), 1u) << Dump(stored);
  EXPECT_EQ(CountStartingWith(stored, "SEEN+BY: 100/1"), 1u) << Dump(stored);
}

// The ping robot of the examples in a netmail area crashmail tosses into:
// the Via lines of the ping are shown in the answer, and the only Via line
// of the answer's own is the one crashmail adds as it sends it on.
TEST(AnsweredMessageCrashmailPeerTest, PingRobotShowsTheViaLinesOfThePing) {
  if (!CrashmailAvailable()) GTEST_SKIP() << CrashmailMissingMessage();
  TempDir root;
  const std::string area = root.Sub("netmail");
  CrashmailPeer here(root.path(), {CrashmailPeer::AreaType::kMsg, area, {}});
  WriteFileText(root.Sub("ping.cfg"),
                ReadFileText(std::string(TOLKAR_SOURCE_DIR) + "/examples/ping.cfg"));

  OutgoingMessage ping;
  ping.from_name = "John Smith";
  ping.to_name = "Ping";
  ping.to_addr = CrashmailPeer::kLocalAddress;
  ping.subject = "ping";
  ping.kludges = {"Via 2:5020/3 @20240101.120000.UTC GoldED+"};
  ping.body = {"Where do I get through?"};
  ASSERT_TRUE(here.WritePacket(ping)) << here.Log();
  const std::string ping_msgid = here.LastMsgId();
  ASSERT_TRUE(here.Toss()) << here.Log();

  const RunResult run = RunTolkarBinary({"ping.cfg"}, root.path());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, kBanner +
                         "> encountered message from \"John Smith\" to \"Ping\"\r\n"
                         "\r\nAnswering to 1 message(s).\r\n\r\n"
                         "> answering to message from \"John Smith\"\r\n" +
                         kFarewell);

  std::vector<Packet> packets;
  ASSERT_TRUE(here.Scan(packets)) << here.Log();
  ASSERT_EQ(packets.size(), 1u) << here.Log();
  ASSERT_EQ(packets[0].messages.size(), 1u) << here.Log();
  const PacketMessage& pong = packets[0].messages[0];
  EXPECT_EQ(pong.to_name, "John Smith");
  EXPECT_EQ(pong.subject, "Pong");
  EXPECT_EQ(pong.Kludge("REPLY"), ping_msgid);
  const std::vector<std::string> lines = pong.Lines();
  EXPECT_EQ(CountStartingWith(lines, "\x01MSGID"), 1u) << Dump(lines);
  EXPECT_TRUE(Contains(lines, "@MSGID: " + ping_msgid)) << Dump(lines);
  EXPECT_TRUE(Contains(lines, "@Via 2:5020/3 @20240101.120000.UTC GoldED+")) << Dump(lines);
  for (const std::string& line : lines) {
    if (line.rfind("\x01Via", 0) == 0) {
      EXPECT_EQ(line.find("2:5020/3 "), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace tolkar::test
