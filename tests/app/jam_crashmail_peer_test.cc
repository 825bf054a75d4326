// A whole run on a JAM area filled by a real tosser: Debian's crashmail
// tosses packets made with crashwrite into a fresh JAM area, tolkar selects,
// marks and answers, and the tests' own JAM reader checks what it stored.
// (crashmail serves only as the tosser here: its JAM export misreads the
// index on 64-bit machines.)

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/version.h"
#include "testutil/crashmail_peer.h"
#include "testutil/jam_reader.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

std::string Dump(const JamArea& area) {
  std::vector<JamMessageRec> msgs;
  std::string error;
  if (!area.Messages(msgs, &error)) return "undecodable: " + error;
  std::string s;
  for (const auto& m : msgs) {
    s += "#" + std::to_string(m.number) + " @" + std::to_string(m.header.offset) + ":";
    for (const auto& f : m.header.subfields) s += " " + std::to_string(f.lo_id) + "=[" + f.data + "]";
    s += "\n";
  }
  return s;
}


TEST(JamCrashmailPeerTest, TossAnswerAndAnswerNothingTwice) {
  if (!CrashmailAvailable()) GTEST_SKIP() << CrashmailMissingMessage();
  TempDir root;
  const std::string area_path = root.Sub("echo/tolkar");
  CrashmailPeer peer(root.path(), CrashmailPeer::AreaType::kJam, area_path);

  OutgoingMessage question;
  question.from_name = "John Smith";
  question.to_name = "Tolkar";
  question.subject = "Anybody there?";
  question.kludges = {"TZUTC: 0300"};
  question.body = {"Hello Tolkar,", "are you there?"};
  ASSERT_TRUE(peer.WritePacket(question)) << peer.Log();
  const std::string question_msgid = peer.LastMsgId();
  ASSERT_FALSE(question_msgid.empty()) << peer.Log();

  OutgoingMessage other;
  other.from_name = "Ann Other";
  other.to_name = "Somebody Else";
  other.subject = "Not for the robot";
  ASSERT_TRUE(peer.WritePacket(other)) << peer.Log();

  OutgoingMessage twit;
  twit.from_name = "Bad Guy";
  twit.to_name = "Tolkar";
  twit.subject = "Never answered";
  ASSERT_TRUE(peer.WritePacket(twit)) << peer.Log();

  OutgoingMessage no_id;
  no_id.from_name = "Peter Pan";
  no_id.from_addr = "2:5020/3";
  no_id.to_name = "tolkar";
  no_id.subject = "No MSGID";
  no_id.msgid = OutgoingMessage::MsgId::kNone;
  ASSERT_TRUE(peer.WritePacket(no_id)) << peer.Log();
  ASSERT_TRUE(peer.Toss()) << peer.Log();

  JamArea tossed;
  std::string error;
  ASSERT_TRUE(tossed.Load(area_path, &error)) << error << "\n" << peer.Log();
  std::vector<JamMessageRec> before;
  ASSERT_TRUE(tossed.Messages(before, &error)) << error;
  ASSERT_EQ(before.size(), 4u) << Dump(tossed) << peer.Log();
  // Linux tossers do not always leave a lastread file; the run makes one,
  // named like its siblings.
  std::filesystem::remove(tossed.jlr_name);

  WriteFileText(root.Sub("answer.cfg"),
                "; answers in a JAM echo area\n"
                "@base J" + area_path + "\n"
                "@to TOLKAR\n"
                "@twit Bad*\n"
                "@from 2:5020/1,Answering Machine\n"
                "@subj Re: your message\n"
                "@data answers.txt\n"
                "Hello @firstname!\n"
                "@rnd\n");
  WriteFileText(root.Sub("answers.txt"), "The answer is 42.\n");

  const RunResult first = RunTolkarBinary({"answer.cfg"}, root.path());
  EXPECT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(first.out, kBanner +
                           "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
                           "> encountered message from \"Peter Pan\" to \"tolkar\"\r\n"
                           "? kludge MSGID is absent.\r\n"
                           "\r\nAnswering to 1 message(s).\r\n\r\n"
                           "> answering to message from \"John Smith\"\r\n" +
                           kFarewell)
      << Dump(tossed);

  // Only the four files of the base, in the tosser's lower case.
  EXPECT_EQ(ListDir(root.Sub("echo")),
            (std::vector<std::string>{"tolkar.jdt", "tolkar.jdx", "tolkar.jhr", "tolkar.jlr"}));

  JamArea answered;
  ASSERT_TRUE(answered.Load(area_path, &error)) << error;
  std::vector<JamMessageRec> after;
  ASSERT_TRUE(answered.Messages(after, &error)) << error << "\n" << Dump(answered);
  ASSERT_EQ(after.size(), 5u) << Dump(answered);
  EXPECT_EQ(answered.base.active_msgs, 5u);
  EXPECT_EQ(answered.base.base_msg_num, 1u);
  EXPECT_EQ(answered.base.mod_counter, tossed.base.mod_counter + 3);

  // The two selected messages carry the mark, written in place into the
  // header the tosser stored; the other two are untouched.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const bool selected = i == 0 || i == 3;
    const JamMsgHeaderRec& h = after[i].header;
    const JamMsgHeaderRec& o = before[i].header;
    EXPECT_EQ(h.attribute, selected ? (o.attribute | jam_attr::kCrash) : o.attribute);
    EXPECT_EQ(h.offset, o.offset);
    EXPECT_EQ(SubsOf(h), SubsOf(o));
    EXPECT_EQ(after[i].text, before[i].text);
    EXPECT_EQ(h.Find(jam_id::kOAddress)->data, o.Find(jam_id::kOAddress)->data);
    EXPECT_EQ(h.Find(jam_id::kDAddress) != nullptr, o.Find(jam_id::kDAddress) != nullptr);
    EXPECT_EQ(h.All(jam_id::kMsgId), o.All(jam_id::kMsgId));
    EXPECT_EQ(h.All(jam_id::kFtsKludge), o.All(jam_id::kFtsKludge));
    EXPECT_EQ(h.All(jam_id::kSeenBy2D), o.All(jam_id::kSeenBy2D));
    EXPECT_EQ(h.All(jam_id::kPath2D), o.All(jam_id::kPath2D));
  }
  EXPECT_EQ(after[0].header.Find(jam_id::kMsgId)->data, question_msgid);
  EXPECT_EQ(after[3].header.Find(jam_id::kMsgId), nullptr);

  // The reply.
  const JamMessageRec& reply = after[4];
  const JamMsgHeaderRec& h = reply.header;
  EXPECT_EQ(reply.number, 5u);
  EXPECT_EQ(h.message_number, 5u);
  EXPECT_EQ(h.signature, std::string("JAM\0", 4));
  EXPECT_EQ(h.revision, 1);
  // Local, and of an echo area, as the base it went into is.
  EXPECT_EQ(h.attribute, jam_attr::kLocal | jam_attr::kTypeEcho);
  EXPECT_EQ(h.password_crc, 0xFFFFFFFFu);
  EXPECT_EQ(h.date_written, h.date_processed);
  EXPECT_NE(h.date_written, 0u);
  // No destination address: in an echo area it would name this system.
  ASSERT_EQ(h.subfields.size(), 8u) << Dump(answered);
  const std::string msgid = h.subfields[4].data;
  // The TZUTC line, kept as a kludge; its offset is the zone's of the run.
  const std::string tzutc = h.subfields[7].data;
  EXPECT_EQ(tzutc.substr(0, 7), "TZUTC: ");
  EXPECT_TRUE(IsTzutcData(tzutc.substr(7))) << tzutc;
  EXPECT_EQ(msgid.rfind("2:5020/1 ", 0), 0u) << msgid;
  EXPECT_EQ(msgid.size(), 17u) << msgid;
  const std::vector<Sub> want = {
      {jam_id::kSenderName, "Answering Machine"},
      {jam_id::kOAddress, "2:5020/1.0"},
      {jam_id::kReceiverName, "John Smith"},
      {jam_id::kSubject, "Re: your message"},
      {jam_id::kMsgId, msgid},
      {jam_id::kReplyId, question_msgid},
      {jam_id::kPid, TOLKAR_PRODUCT},
      {jam_id::kFtsKludge, tzutc},
  };
  EXPECT_EQ(SubsOf(h), want);
  for (const auto& s : h.subfields) EXPECT_EQ(s.hi_id, 0);
  EXPECT_EQ(h.msgid_crc, JamNameCrc(msgid));
  EXPECT_EQ(h.reply_crc, JamNameCrc(question_msgid));
  EXPECT_EQ(reply.index.user_crc, JamNameCrc("John Smith"));
  EXPECT_EQ(reply.text,
            "Hello John!\rThe answer is 42.\r--- " TOLKAR_PRODUCT "\r * Origin: * VELMORA * (2:5020/1.0)\r");

  // A second run finds nothing to answer and changes nothing.
  const RunResult second = RunTolkarBinary({"answer.cfg"}, root.path());
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, kBanner + "There is no messages to answer on.\r\n" + kFarewell);
  JamArea again;
  ASSERT_TRUE(again.Load(area_path, &error)) << error;
  EXPECT_EQ(again.jhr, answered.jhr);
  EXPECT_EQ(again.jdx, answered.jdx);
  EXPECT_EQ(again.jdt, answered.jdt);
}

}  // namespace
}  // namespace tolkar::test
