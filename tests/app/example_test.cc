// The bundled examples (examples/) do what the README shows, on scratch
// copies: answer.cfg answers two messages and then nothing; the ping robot
// answers a netmail with the route it took; the test-echo responder shows
// a message with its SEEN-BY and PATH lines.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "msg_layout.h"
#include "msgbase/jam/jam_fixture.h"
#include "support/version.h"
#include "testutil/jam_reader.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

// Runs the real binary on scratch directories, then judges each run by its exit code, its console
// text and the messages it left on disk. The first test copies the whole example tree and runs
// twice in one directory, so the second run sees what the first one stored. The other two take a
// single configuration file each and build a small message base themselves, which fixes the number
// of the expected reply. They share the path constant and the line filter defined between the
// tests.
TEST(ExampleTest, RunsTwiceAnsweringEachMessageOnce) {
  TempDir dir;
  const std::string examples = std::string(TOLKAR_SOURCE_DIR) + "/examples";
  CopyTree(examples, dir.path());
  const RunResult first = RunTolkarBinary({"answer.cfg"}, dir.path());
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.out,
            TOLKAR_PRODUCT " - FidoNet auto-answerer\r\n"
            "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
            "> encountered message from \"Ivan Petrov\" to \"Sysop Ivanov\"\r\n"
            "? kludge MSGID is absent.\r\n"
            "> encountered message from \"Jean Paul Sartre\" to \"TOLKAR\"\r\n"
            "\r\nAnswering to 2 message(s).\r\n\r\n"
            "> answering to message from \"John Smith\"\r\n"
            "> answering to message from \"Jean Paul Sartre\"\r\n"
            "\r\nhave a nice elk...");
  // The example holds six messages and replies are appended in the order of answering, so 7.msg is
  // the reply to John Smith and 8.msg the one to Jean Paul Sartre.
  const MsgFile reply = ReadMsgFile(dir.Sub("mail/7.msg"));
  EXPECT_EQ(reply.to, "John Smith");
  // The size is asserted first because the checks below index up to lines[4].
  const std::vector<std::string> lines = MsgLines(reply.text);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "\x01REPLY: 2:5020/2 65e6f0a1");
  EXPECT_EQ(lines[4], "Hello, John!");

  // Same directory, so the first run's marks are in force. Even Ivan Petrov's message, which was
  // reported but got no reply for want of a MSGID, is not encountered again.
  const RunResult second = RunTolkarBinary({"answer.cfg"}, dir.path());
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out,
            TOLKAR_PRODUCT " - FidoNet auto-answerer\r\n"
            "There is no messages to answer on.\r\n"
            "\r\nhave a nice elk...");
  // Six original messages plus two replies: the second run added nothing.
  EXPECT_EQ(ListDir(dir.Sub("mail")).size(), 8u);
  // The example itself is untouched.
  EXPECT_EQ(ListDir(examples + "/mail").size(), 6u);
}

const std::string kExamples = std::string(TOLKAR_SOURCE_DIR) + "/examples";

// The lines of a text that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
  std::vector<std::string> found;
  // rfind with start position 0 can match only at the beginning of the line, so a prefix found
  // further in does not count. The order of the lines is kept, and the result is empty when none
  // match.
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
               [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  return found;
}

TEST(ExampleTest, PingRobotAnswersWithTheRoute) {
  TempDir dir;
  WriteFileText(dir.Sub("ping.cfg"), ReadFileText(kExamples + "/ping.cfg"));
  // The configuration is copied without any messages. The area starts empty, so the two messages
  // written below are 1 and 2 and the reply must become 3.msg.
  ASSERT_EQ(mkdir(dir.Sub("netmail").c_str(), 0755), 0);
  // A ping from 2:5020/2 that came by way of 2:5020/0, and a netmail to a
  // "Ping" elsewhere, passing through.
  MsgFile ping;
  ping.from = "John Smith";
  ping.to = "PING";
  ping.subject = "ping test";
  // These header fields give only net and node; zone 2 comes from the INTL line in the text, which
  // names the destination first and the origin second.
  ping.orig_net = 5020;
  ping.orig_node = 2;
  ping.dest_net = 5020;
  ping.dest_node = 1;
  ping.text =
      "\x01INTL 2:5020/1 2:5020/2\r\x01MSGID: 2:5020/2 12345678\r\x01PID: GoldED+ 1.1.5\r"
      "Is anybody out there?\r--- GoldED+ 1.1.5\r"
      "\x01Via 2:5020/2 @20240101.120000.UTC GoldED+ 1.1.5\r"
      "\x01Via 2:5020/0 @20240101.120100.UTC crashmail 1.7\r";
  WriteMsgFile(dir.Sub("netmail/1.msg"), ping);
  // The copy keeps the sender, the name PING and the subject, so only the destination, node 99
  // instead of 1, tells the robot to leave it alone.
  MsgFile transit = ping;
  transit.dest_node = 99;
  transit.text = "\x01INTL 2:5020/99 2:5020/2\r\x01MSGID: 2:5020/2 12345679\rHello\r";
  WriteMsgFile(dir.Sub("netmail/2.msg"), transit);
  // Taken before the run, so the comparison afterwards catches a changed header or mark as well as
  // changed text.
  const Bytes transit_before = ReadFileBytes(dir.Sub("netmail/2.msg"));

  const RunResult r = RunTolkarBinary({"ping.cfg"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kBanner +
                       "> encountered message from \"John Smith\" to \"PING\"\r\n"
                       "\r\nAnswering to 1 message(s).\r\n\r\n"
                       "> answering to message from \"John Smith\"\r\n" +
                       kFarewell);
  EXPECT_EQ(ReadFileBytes(dir.Sub("netmail/2.msg")), transit_before);
  // Two messages plus one reply; asserted before 3.msg is read.
  ASSERT_EQ(ListDir(dir.Sub("netmail")).size(), 3u);
  const MsgFile pong = ReadMsgFile(dir.Sub("netmail/3.msg"));
  EXPECT_EQ(pong.from, "Ping");
  EXPECT_EQ(pong.to, "John Smith");
  EXPECT_EQ(pong.subject, "Pong");
  EXPECT_EQ(pong.dest_net, 5020);
  EXPECT_EQ(pong.dest_node, 2);
  // Compared for equality, so an extra attribute bit fails the test too.
  EXPECT_EQ(pong.attributes, kMsgPrivate | kMsgLocal);

  const std::vector<std::string> lines = MsgLines(pong.text);
  // The reply's own control lines: one MSGID, the routing line back, the
  // reply to the ping, and no Via line (the tosser adds its own).
  EXPECT_EQ(LinesStartingWith(lines, "\x01MSGID").size(), 1u);
  // The ping's INTL addresses swapped. Comparing the whole list also proves there is just one such
  // line: the quoted copy begins with "@", not with \x01, and so is not found by this prefix.
  EXPECT_EQ(LinesStartingWith(lines, "\x01INTL"),
            std::vector<std::string>{"\x01INTL 2:5020/2 2:5020/1"});
  EXPECT_EQ(LinesStartingWith(lines, "\x01REPLY"),
            std::vector<std::string>{"\x01REPLY: 2:5020/2 12345678"});
  EXPECT_TRUE(LinesStartingWith(lines, "\x01Via").empty());
  // The ping as it arrived, every line of it shown and none acting.
  const std::vector<std::string> shown = {
      "From: John Smith (2:5020/2.0)",
      "To: PING (2:5020/1.0)",
      "Subj: ping test",
      "Date: 01 Jan 24  12:00:00",
      "@INTL 2:5020/1 2:5020/2",
      "@MSGID: 2:5020/2 12345678",
      "@PID: GoldED+ 1.1.5",
      "Is anybody out there?",
      "-+- GoldED+ 1.1.5",
      "@Via 2:5020/2 @20240101.120000.UTC GoldED+ 1.1.5",
      "@Via 2:5020/0 @20240101.120100.UTC crashmail 1.7",
  };
  // std::search needs the whole block, consecutive and in order; one line missing or inserted
  // gives lines.end(). In the block \x01 has become "@" and the tearline's "---" has become "-+-".
  const auto at = std::search(lines.begin(), lines.end(), shown.begin(), shown.end());
  EXPECT_NE(at, lines.end()) << pong.text;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Hello John,"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "2:5020/2.0 reached me like this:"), lines.end())
      << pong.text;
}

TEST(ExampleTest, TestEchoResponderShowsSeenByAndPath) {
  TempDir dir;
  WriteFileText(dir.Sub("test-echo.cfg"), ReadFileText(kExamples + "/test-echo.cfg"));
  ASSERT_EQ(mkdir(dir.Sub("echo").c_str(), 0755), 0);
  JamBaseSpec layout;
  JamMsgSpec test;
  // SEEN-BY and PATH are stored as subfields, not in the text, so the robot has to rebuild their
  // lines: "5020/1 2" is expected back as "SEEN+BY: 5020/1 2".
  test.subfields = {{jam_id::kSenderName, "John Smith"},
                    {jam_id::kReceiverName, "All"},
                    {jam_id::kSubject, "test"},
                    {jam_id::kOAddress, "2:5020/2"},
                    {jam_id::kMsgId, "2:5020/2 0badcafe"},
                    {jam_id::kSeenBy2D, "5020/1 2"},
                    {jam_id::kPath2D, "5020/2"}};
  test.text = "Just a test.\r--- GoldED+ 1.1.5\r * Origin: Somewhere (2:5020/2)\r";
  test.date_written = 1704110400;  // 2024-01-01 12:00:00
  layout.messages.push_back(test);
  WriteJamBase(dir.Sub("echo/test"), layout);

  const RunResult r = RunTolkarBinary({"test-echo.cfg"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  JamArea area;
  std::string error;
  ASSERT_TRUE(area.Load(dir.Sub("echo/test"), &error)) << error;
  std::vector<JamMessageRec> messages;
  ASSERT_TRUE(area.Messages(messages, &error)) << error;
  // The test message and one reply; this also guards the use of messages[1], the reply.
  ASSERT_EQ(messages.size(), 2u) << r.out;
  const JamMsgHeaderRec& reply = messages[1].header;
  EXPECT_EQ(reply.Find(jam_id::kReceiverName)->data, "John Smith");
  // Its own control lines only: no SEEN-BY or PATH of the test message is
  // taken for the reply's.
  EXPECT_TRUE(reply.All(jam_id::kSeenBy2D).empty());
  EXPECT_TRUE(reply.All(jam_id::kPath2D).empty());
  const std::vector<std::string> kludges = reply.All(jam_id::kFtsKludge);
  // The subfield holds the kludge without its leading \x01, and it must occur exactly once.
  EXPECT_EQ(std::count(kludges.begin(), kludges.end(), "CHRS: CP866 2"), 1);
  const std::vector<std::string> lines = MsgLines(messages[1].text);
  // The body is expected twice: here quoted behind the initials of John Smith, and below once more
  // as it arrived.
  const std::vector<std::string> quoted = {" JS> Just a test."};
  EXPECT_NE(std::search(lines.begin(), lines.end(), quoted.begin(), quoted.end()), lines.end());
  // "To: All" carries no address, since the stored message has no destination subfield. The
  // tearline, origin and SEEN-BY lines each appear with a "+" that keeps them from reading as the
  // reply's own.
  const std::vector<std::string> shown = {"From: John Smith (2:5020/2.0)",
                                          "To: All",
                                          "Subj: test",
                                          "Date: 01 Jan 24  12:00:00",
                                          "@MSGID: 2:5020/2 0badcafe",
                                          "Just a test.",
                                          "-+- GoldED+ 1.1.5",
                                          " + Origin: Somewhere (2:5020/2)",
                                          "SEEN+BY: 5020/1 2",
                                          "@PATH: 5020/2"};
  EXPECT_NE(std::search(lines.begin(), lines.end(), shown.begin(), shown.end()), lines.end())
      << messages[1].text;
}

}  // namespace
}  // namespace tolkar::test
