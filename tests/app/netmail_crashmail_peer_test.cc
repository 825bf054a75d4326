// Netmail round trips with a real tosser: Debian's crashmail tosses a
// netmail from the link to this node and one that is addressed elsewhere
// into a netmail area, tolkar answers there, and the tests' own readers
// check what it stored. From a *.MSG area crashmail then exports the reply
// and routes it to the link; from JAM it cannot (its JAM export misreads the
// index on 64-bit machines), so there the stored reply is the evidence.
//
// Each case runs once per format: a point on either side changes the
// reply's FMPT/TOPT lines and its addresses, never where it is routed.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "msg_layout.h"
#include "support/version.h"
#include "testutil/crashmail_peer.h"
#include "testutil/jam_reader.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

struct NetmailCase {
  const char* name;
  const char* sender;   // where the question comes from
  const char* here;     // the answerer's address, where the question goes
  const char* transit;  // where the other netmail to "Robot" goes
  const char* fmpt;     // the reply's FMPT data, "" for no FMPT line
  const char* topt;     // the reply's TOPT data, "" for no TOPT line
};

const NetmailCase kCases[] = {
    {"NodeToNode", "2:5020/2", "2:5020/1", "2:5020/99", "", ""},
    // The reply goes to the point through its boss, the link.
    {"FromAPointOfTheLink", "2:5020/2.7", "2:5020/1", "2:5020/1.3", "", "7"},
    // Mail to the boss node is not the point's.
    {"ToAPointOfThisNode", "2:5020/2", "2:5020/1.3", "2:5020/1", "3", ""},
};

// Besides this node's own address, crashmail stores the netmail of these in
// the area: the answering point of the last case and the transit
// destinations.
const std::vector<std::string> kAlsoStoredFor = {"2:5020/1.3", "2:5020/99.0"};

constexpr char kQuestionSubject[] = "A question";
constexpr char kTransitSubject[] = "Passing through";

std::string PrintCaseName(const testing::TestParamInfo<NetmailCase>& info) {
  return info.param.name;
}

void PrintTo(const NetmailCase& c, std::ostream* os) { *os << c.name; }

// An address as zone:net/node.point, the point always written.
std::string Full(const std::string& addr) {
  return addr.find('.') == std::string::npos ? addr + ".0" : addr;
}

std::optional<std::string> Present(const std::string& data) {
  return data.empty() ? std::nullopt : std::optional<std::string>(data);
}

std::string Dump(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "[" + x + "] ";
  return s;
}

// The data of the control line "\x01KEY data" or "\x01KEY: data" of a *.MSG
// text; nullopt when there is none.
std::optional<std::string> ControlLine(const std::string& text, const std::string& key) {
  for (const std::string& line : MsgLines(text)) {
    const std::string head = "\x01" + key;
    if (line.compare(0, head.size(), head) != 0) continue;
    size_t at = head.size();
    if (at < line.size() && line[at] == ':') ++at;
    if (at < line.size() && line[at] != ' ') continue;
    return at < line.size() ? line.substr(at + 1) : std::string();
  }
  return std::nullopt;
}

// Makes the question from "John Smith" at c.sender to "Robot" here and the
// netmail to "Robot" at c.transit, and tosses both; the question's MSGID
// (crashwrite's) into `question_msgid`.
bool TossQuestionAndTransit(CrashmailPeer& peer, const NetmailCase& c,
                            std::string& question_msgid) {
  OutgoingMessage question;
  question.from_name = "John Smith";
  question.from_addr = c.sender;
  question.to_name = "Robot";
  question.to_addr = c.here;
  question.subject = kQuestionSubject;
  question.body = {"Hello Robot,", "are you there?"};
  if (!peer.WritePacket(question)) return false;
  question_msgid = peer.LastMsgId();

  OutgoingMessage transit;
  transit.from_name = "Ann Other";
  transit.to_name = "Robot";
  transit.to_addr = c.transit;
  transit.subject = kTransitSubject;
  transit.body = {"Not for you, Robot."};
  return !question_msgid.empty() && peer.WritePacket(transit) && peer.Toss();
}

void WriteConfig(const TempDir& root, const std::string& base, const NetmailCase& c) {
  const std::string from = std::string(c.here) + ",Robot";
  WriteFileText(root.Sub("answer.cfg"), "@base " + base + "\n@netmail\n@to Robot\n@from " + from +
                                            "\n@subj Re: your netmail\nHello @firstname!\n");
}

const std::string kAnsweredJohn = kBanner +
                                  "> encountered message from \"John Smith\" to \"Robot\"\r\n"
                                  "\r\nAnswering to 1 message(s).\r\n\r\n"
                                  "> answering to message from \"John Smith\"\r\n" +
                                  kFarewell;

std::string OriginLine(const NetmailCase& c) {
  return " * Origin: * VELMORA * (" + Full(c.here) + ")";
}

class MsgNetmailPeerTest : public testing::TestWithParam<NetmailCase> {};

TEST_P(MsgNetmailPeerTest, AnswersItsOwnMailAndCrashmailRoutesTheReplyToTheLink) {
  if (!CrashmailAvailable()) GTEST_SKIP() << CrashmailMissingMessage();
  const NetmailCase& c = GetParam();
  TempDir root;
  const std::string area = root.Sub("netmail");
  CrashmailPeer peer(root.path(), {CrashmailPeer::AreaType::kMsg, area, kAlsoStoredFor});
  std::string question_msgid;
  ASSERT_TRUE(TossQuestionAndTransit(peer, c, question_msgid)) << peer.Log();

  const std::vector<std::string> tossed = ListDir(area);
  std::string question_file, transit_file;
  for (const std::string& name : tossed) {
    const std::string subject = ReadMsgFile(area + "/" + name).subject;
    if (subject == kQuestionSubject) question_file = area + "/" + name;
    if (subject == kTransitSubject) transit_file = area + "/" + name;
  }
  ASSERT_EQ(tossed.size(), 2u) << Dump(tossed) << peer.Log();
  ASSERT_FALSE(question_file.empty() || transit_file.empty()) << Dump(tossed);
  const MsgFile question_before = ReadMsgFile(question_file);
  const Bytes transit_before = ReadFileBytes(transit_file);

  WriteConfig(root, "F" + area, c);
  const RunResult run = RunTolkarBinary({"answer.cfg"}, root.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kAnsweredJohn);

  // The transit mail is not touched, though it is to "Robot".
  EXPECT_EQ(ReadFileBytes(transit_file), transit_before);
  // The question is marked, its addresses as crashmail stored them.
  const MsgFile question = ReadMsgFile(question_file);
  EXPECT_EQ(question.attributes, question_before.attributes | kMsgCrash);
  EXPECT_EQ(question.orig_net, question_before.orig_net);
  EXPECT_EQ(question.orig_node, question_before.orig_node);
  EXPECT_EQ(question.dest_net, question_before.dest_net);
  EXPECT_EQ(question.dest_node, question_before.dest_node);
  for (const char* key : {"INTL", "FMPT", "TOPT", "MSGID"}) {
    EXPECT_EQ(ControlLine(question.text, key), ControlLine(question_before.text, key)) << key;
  }

  const std::vector<std::string> after = ListDir(area);
  std::vector<std::string> added;
  std::set_difference(after.begin(), after.end(), tossed.begin(), tossed.end(),
                      std::back_inserter(added));
  ASSERT_EQ(added.size(), 1u) << Dump(after);
  const MsgFile reply = ReadMsgFile(area + "/" + added[0]);
  EXPECT_EQ(reply.from, "Robot");
  EXPECT_EQ(reply.to, "John Smith");
  EXPECT_EQ(reply.subject, "Re: your netmail");
  EXPECT_EQ(reply.orig_net, 5020);
  EXPECT_EQ(reply.orig_node, 1);
  EXPECT_EQ(reply.dest_net, 5020);
  EXPECT_EQ(reply.dest_node, 2);
  EXPECT_EQ(reply.attributes, kMsgPrivate | kMsgLocal);
  EXPECT_EQ(ControlLine(reply.text, "INTL"), "2:5020/2 2:5020/1");
  EXPECT_EQ(ControlLine(reply.text, "FMPT"), Present(c.fmpt));
  EXPECT_EQ(ControlLine(reply.text, "TOPT"), Present(c.topt));
  EXPECT_EQ(ControlLine(reply.text, "REPLY"), question_msgid);
  const std::string msgid = ControlLine(reply.text, "MSGID").value_or("");
  EXPECT_EQ(msgid.rfind(std::string(c.here) + " ", 0), 0u) << msgid;

  std::vector<Packet> packets;
  ASSERT_TRUE(peer.Scan(packets)) << peer.Log();
  // Exactly the reply goes out, in a packet for the link.
  ASSERT_EQ(packets.size(), 1u) << peer.Log();
  const Packet& p = packets[0];
  EXPECT_EQ(p.dest_zone, 2);
  EXPECT_EQ(p.dest_net, 5020);
  EXPECT_EQ(p.dest_node, 2);
  EXPECT_EQ(p.dest_point, 0);
  ASSERT_EQ(p.messages.size(), 1u) << peer.Log();
  const PacketMessage& m = p.messages[0];
  EXPECT_EQ(m.Area(), "");
  EXPECT_EQ(m.from_name, "Robot");
  EXPECT_EQ(m.to_name, "John Smith");
  EXPECT_EQ(m.orig_net, 5020);
  EXPECT_EQ(m.orig_node, 1);
  EXPECT_EQ(m.dest_net, 5020);
  EXPECT_EQ(m.dest_node, 2);
  EXPECT_NE(m.attribute & kMsgPrivate, 0);
  EXPECT_EQ(m.Kludge("INTL"), "2:5020/2 2:5020/1");
  EXPECT_EQ(m.HasKludge("FMPT"), *c.fmpt != '\0');
  EXPECT_EQ(m.Kludge("FMPT"), c.fmpt);
  EXPECT_EQ(m.HasKludge("TOPT"), *c.topt != '\0');
  EXPECT_EQ(m.Kludge("TOPT"), c.topt);
  EXPECT_EQ(m.Kludge("MSGID"), msgid);
  EXPECT_EQ(m.Kludge("REPLY"), question_msgid);
  EXPECT_EQ(m.Kludge("PID"), TOLKAR_PRODUCT);
  const std::vector<std::string> body = m.BodyLines();
  const std::vector<std::string> want = {"Hello John!", "--- " TOLKAR_PRODUCT, OriginLine(c)};
  ASSERT_GE(body.size(), want.size()) << Dump(body);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), body.begin())) << Dump(body);
}

INSTANTIATE_TEST_SUITE_P(Cases, MsgNetmailPeerTest, testing::ValuesIn(kCases), PrintCaseName);


std::string SubjectOf(const JamMessageRec& m) {
  const JamSubfieldRec* s = m.header.Find(jam_id::kSubject);
  return s != nullptr ? s->data : std::string();
}

// The bytes of a message header as stored, subfields included.
std::vector<uint8_t> StoredHeader(const JamArea& area, const JamMsgHeaderRec& h) {
  const auto from = area.jhr.begin() + h.offset;
  return std::vector<uint8_t>(from, from + 76 + h.subfield_len);
}

class JamNetmailPeerTest : public testing::TestWithParam<NetmailCase> {};

TEST_P(JamNetmailPeerTest, AnswersItsOwnMailWithTheAddressesOfBothEnds) {
  if (!CrashmailAvailable()) GTEST_SKIP() << CrashmailMissingMessage();
  const NetmailCase& c = GetParam();
  TempDir root;
  const std::string area_path = root.Sub("netmail/netmail");
  CrashmailPeer peer(root.path(), {CrashmailPeer::AreaType::kJam, area_path, kAlsoStoredFor});
  std::string question_msgid;
  ASSERT_TRUE(TossQuestionAndTransit(peer, c, question_msgid)) << peer.Log();

  JamArea tossed;
  std::string error;
  ASSERT_TRUE(tossed.Load(area_path, &error)) << error << "\n" << peer.Log();
  std::vector<JamMessageRec> before;
  ASSERT_TRUE(tossed.Messages(before, &error)) << error;
  ASSERT_EQ(before.size(), 2u) << peer.Log();
  // Tossed in the order the packets were made.
  ASSERT_EQ(SubjectOf(before[0]), kQuestionSubject);
  ASSERT_EQ(SubjectOf(before[1]), kTransitSubject);

  WriteConfig(root, "J" + area_path, c);
  const RunResult run = RunTolkarBinary({"answer.cfg"}, root.path());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kAnsweredJohn);

  JamArea answered;
  ASSERT_TRUE(answered.Load(area_path, &error)) << error;
  std::vector<JamMessageRec> after;
  ASSERT_TRUE(answered.Messages(after, &error)) << error;
  ASSERT_EQ(after.size(), 3u);

  // The transit mail keeps its header where it was, byte for byte.
  const JamMessageRec& transit = after[1];
  EXPECT_EQ(transit.index.hdr_offset, before[1].index.hdr_offset);
  EXPECT_EQ(transit.index.user_crc, before[1].index.user_crc);
  EXPECT_EQ(StoredHeader(answered, transit.header), StoredHeader(tossed, before[1].header));
  EXPECT_EQ(transit.text, before[1].text);

  // The question carries the mark in a new copy; its addresses stay.
  const JamMsgHeaderRec& q = after[0].header;
  const JamMsgHeaderRec& q_before = before[0].header;
  EXPECT_EQ(q.attribute, q_before.attribute | jam_attr::kCrash);
  EXPECT_EQ(q.All(jam_id::kOAddress), q_before.All(jam_id::kOAddress));
  EXPECT_EQ(q.All(jam_id::kDAddress), q_before.All(jam_id::kDAddress));
  EXPECT_EQ(q.All(jam_id::kMsgId), (std::vector<std::string>{question_msgid}));

  // The reply: private netmail from here to the sender, both ends in the
  // address subfields, as crashmail stores netmail too (no INTL, FMPT or
  // TOPT kludges).
  const JamMsgHeaderRec& h = after[2].header;
  EXPECT_EQ(h.attribute, jam_attr::kLocal | jam_attr::kPrivate | jam_attr::kTypeNet);
  const JamSubfieldRec* msgid_field = h.Find(jam_id::kMsgId);
  ASSERT_NE(msgid_field, nullptr);
  const std::string msgid = msgid_field->data;
  EXPECT_EQ(msgid.rfind(std::string(c.here) + " ", 0), 0u) << msgid;
  // The TZUTC line, kept as a kludge; its offset is the zone's of the run.
  const std::vector<std::string> kludges = h.All(jam_id::kFtsKludge);
  ASSERT_EQ(kludges.size(), 1u);
  const std::string tzutc = kludges[0];
  EXPECT_EQ(tzutc.substr(0, 7), "TZUTC: ");
  EXPECT_TRUE(IsTzutcData(tzutc.substr(7))) << tzutc;
  const std::vector<Sub> want = {
      {jam_id::kSenderName, "Robot"},
      {jam_id::kOAddress, Full(c.here)},
      {jam_id::kReceiverName, "John Smith"},
      {jam_id::kDAddress, Full(c.sender)},
      {jam_id::kSubject, "Re: your netmail"},
      {jam_id::kMsgId, msgid},
      {jam_id::kReplyId, question_msgid},
      {jam_id::kPid, TOLKAR_PRODUCT},
      {jam_id::kFtsKludge, tzutc},
  };
  EXPECT_EQ(SubsOf(h), want);
  EXPECT_EQ(h.msgid_crc, JamNameCrc(msgid));
  EXPECT_EQ(h.reply_crc, JamNameCrc(question_msgid));
  EXPECT_EQ(after[2].text, "Hello John!\r--- " TOLKAR_PRODUCT "\r" + OriginLine(c) + "\r");
}

INSTANTIATE_TEST_SUITE_P(Cases, JamNetmailPeerTest, testing::ValuesIn(kCases), PrintCaseName);

}  // namespace
}  // namespace tolkar::test
