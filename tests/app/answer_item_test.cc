// What a reply is made from, read from a message of each format: the same
// message stored by the tests' own writers of the *.MSG, Squish and JAM
// layouts gives the same answered message, its text, addresses and date.

#include "app/answer_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "msg_layout.h"
#include "msgbase/factory.h"
#include "msgbase/jam/jam_fixture.h"
#include "support/file_hooks.h"
#include "testutil/squish_layout.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

// 1999-03-05 07:04:08 (an even second, which the DOS stamp can hold).
constexpr uint16_t kDosDate = (1999 - 1980) * 512 + 3 * 32 + 5;
// The hour starts at bit 11, the minute at bit 5, and the low bits count two-second steps, so
// 07:04:08 is 14336 + 128 + 4 = 14468.
constexpr uint16_t kDosTime = 7 * 2048 + 4 * 32 + 8 / 2;
// The same wall-clock time counted as if it were UTC: 10655 days of 86400 seconds plus 25448
// seconds. The offset in the TZUTC line must not shift it, since kWritten expects 07:04:08 from
// each format.
constexpr uint32_t kUnixTime = 920617448;
const MsgDateTime kWritten{.Hour = 7, .Minute = 4, .Second = 8, .Day = 5, .Month = 3, .Year = 1999};

// Message 1, an echomail from a point; message 2, a netmail between
// points. Each format stores the control lines, trailing lines and
// addresses its own way.
const char kEchoBody[] =
    "Hello Robot,\r\rsecond line\r--- GoldED\r * Origin: Somewhere (2:5020/2.7)\r";
// The lines each format has to give for message 1, in this order: control lines with their leading
// \x01, the body with its empty line kept, then SEEN-BY without \x01 and PATH with it. The CR that
// ends the last line adds no empty line after it.
const std::vector<std::string> kEchoLines = {"\x01MSGID: 2:5020/2.7 0badcafe",
                                             "\x01TZUTC: 0300",
                                             "Hello Robot,",
                                             "",
                                             "second line",
                                             "--- GoldED",
                                             " * Origin: Somewhere (2:5020/2.7)",
                                             "SEEN-BY: 5020/1 2",
                                             "\x01PATH: 5020/2"};

// Here the text carries the control and trailing lines along with the body, so they are already in
// the expected order. The path is a directory with one numbered file per message. A failed mkdir
// ends only this helper, not the test that called it.
void WriteMsgBase(const std::string& dir) {
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  MsgFile echo;
  echo.from = "John Smith";
  echo.to = "Robot";
  echo.subject = "Hello";
  echo.date_text = "05 Mar 99  07:04:08";
  // The date goes in the low 16 bits and the time in the high 16 bits.
  echo.date_written = static_cast<uint32_t>(kDosDate) | static_cast<uint32_t>(kDosTime) << 16;
  echo.text = "\x01MSGID: 2:5020/2.7 0badcafe\r\x01TZUTC: 0300\r" + std::string(kEchoBody) +
              "SEEN-BY: 5020/1 2\r\x01PATH: 5020/2\r";
  WriteMsgFile(dir + "/1.msg", echo);
  // Copying keeps the names and the date of message 1. Only net and node are set as fields below;
  // the zone stands in the INTL line, and the points 3 and 4 in FMPT and TOPT.
  MsgFile net = echo;
  net.subject = "Ping";
  net.orig_net = 5020;
  net.orig_node = 2;
  net.dest_net = 5020;
  net.dest_node = 1;
  // The literal is split before FMPT because F is a hexadecimal digit: written together, \x01F
  // would be read as one escape and the control line would lose its first letter.
  net.text =
      "\x01INTL 2:5020/1 2:5020/2\r\x01"
      "FMPT 3\r\x01TOPT 4\r"
      "\x01MSGID: 2:5020/2.3 12345678\rPing\r";
  WriteMsgFile(dir + "/2.msg", net);
}

// The control lines go into a block of their own, without \x01, while SEEN-BY and PATH stay at the
// end of the body. Addresses are stored in full as zone, net, node and point, so {2, 5020, 2, 7}
// is 2:5020/2.7.
void WriteSquishBase(const std::string& base) {
  SquishFixture fx;
  SqFixtureMessage echo;
  echo.from = "John Smith";
  echo.to = "Robot";
  echo.subj = "Hello";
  echo.control = SqControlInfo({"MSGID: 2:5020/2.7 0badcafe", "TZUTC: 0300"});
  echo.body = std::string(kEchoBody) + "SEEN-BY: 5020/1 2\r\x01PATH: 5020/2\r";
  echo.written_date = kDosDate;
  echo.written_time = kDosTime;
  const int16_t echo_orig[4] = {2, 5020, 2, 7};
  std::copy(echo_orig, echo_orig + 4, echo.orig);
  fx.AddMessage(echo);
  // The copy also brings the control block and the body of message 1, so both are replaced along
  // with the subject and addresses.
  SqFixtureMessage net = echo;
  net.subj = "Ping";
  net.control =
      SqControlInfo({"INTL 2:5020/1 2:5020/2", "FMPT 3", "TOPT 4", "MSGID: 2:5020/2.3 12345678"});
  net.body = "Ping\r";
  const int16_t net_orig[4] = {2, 5020, 2, 3}, net_dest[4] = {2, 5020, 1, 4};
  std::copy(net_orig, net_orig + 4, net.orig);
  std::copy(net_dest, net_dest + 4, net.dest);
  fx.AddMessage(net);
  fx.Finish();
  fx.Write(base);
}

// The text holds the body alone; names, addresses and control data are separate subfields. The
// message id, SEEN-BY and PATH are stored without their leading keywords, so the reader has to put
// those back to match kEchoLines.
void WriteJam(const std::string& base) {
  JamBaseSpec layout;
  JamMsgSpec echo;
  echo.subfields = {{jam_id::kSenderName, "John Smith"},
                    {jam_id::kReceiverName, "Robot"},
                    {jam_id::kSubject, "Hello"},
                    {jam_id::kOAddress, "2:5020/2.7"},
                    {jam_id::kMsgId, "2:5020/2.7 0badcafe"},
                    {jam_id::kFtsKludge, "TZUTC: 0300"},
                    {jam_id::kSeenBy2D, "5020/1 2"},
                    {jam_id::kPath2D, "5020/2"}};
  echo.text = kEchoBody;
  echo.date_written = kUnixTime;
  layout.messages.push_back(echo);
  JamMsgSpec net;
  net.subfields = {{jam_id::kSenderName, "John Smith"}, {jam_id::kReceiverName, "Robot"},
                   {jam_id::kSubject, "Ping"},          {jam_id::kOAddress, "2:5020/2.3"},
                   {jam_id::kDAddress, "2:5020/1.4"},   {jam_id::kMsgId, "2:5020/2.3 12345678"}};
  net.text = "Ping\r";
  net.date_written = kUnixTime;
  layout.messages.push_back(net);
  WriteJamBase(base, layout);
}

// Runs one set of expectations over the three writers, so a difference between formats shows up as
// a failure under that format's trace. OpenBase is given the format letter directly followed by
// the path, such as "S" and then the path for Squish.
TEST(ReadAnswerItemTest, EveryFormatGivesTheSameMessage) {
  InstallFileHooks();
  struct {
    const char* format;
    const char* letter;
    void (*write)(const std::string&);
  } formats[] = {
      {"*.MSG", "F", WriteMsgBase}, {"Squish", "S", WriteSquishBase}, {"JAM", "J", WriteJam}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.format);
    TempDir dir;
    const std::string path = dir.Sub("area");
    // The path must not exist yet, because the *.MSG writer creates it as a directory; the other
    // two writers take it as a base name.
    f.write(path);
    std::unique_ptr<MessageBase> base;
    ASSERT_TRUE(OpenBase(base, f.letter + path));

    base->SeekFrom(1);
    ASSERT_TRUE(base->OpenMessage());
    // The last argument goes with the expected Netmail flag: false for this message, true for the
    // next. The item is examined after CloseMessage, so it has to stay valid without the open
    // message.
    const AnswerItem echo = ReadAnswerItem(*base, nullptr, false);
    base->CloseMessage();
    EXPECT_EQ(echo.SenderName, "John Smith");
    EXPECT_EQ(echo.MsgIdLine, "\x01MSGID: 2:5020/2.7 0badcafe");
    const OriginalMessage& e = echo.Original;
    EXPECT_EQ(e.Sender, "John Smith");
    EXPECT_EQ(e.Receiver, "Robot");
    EXPECT_EQ(e.Subject, "Hello");
    EXPECT_EQ(e.SenderAddress, (FidoAddress{2, 5020, 2, 7}));
    EXPECT_FALSE(e.Netmail);
    EXPECT_EQ(e.Written, kWritten);
    EXPECT_EQ(e.MsgId, "2:5020/2.7 0badcafe");
    EXPECT_EQ(e.Head, kEchoLines);
    // A message this short fits whole into Head, leaving nothing for Tail and no lines left out.
    EXPECT_TRUE(e.Tail.empty());
    EXPECT_EQ(e.LinesLeftOut, 0);

    base->SeekNext();
    ASSERT_TRUE(base->OpenMessage());
    const AnswerItem net = ReadAnswerItem(*base, nullptr, true);
    base->CloseMessage();
    EXPECT_EQ(net.Original.Subject, "Ping");
    EXPECT_EQ(net.Original.SenderAddress, (FidoAddress{2, 5020, 2, 3}));
    EXPECT_EQ(net.SenderAddress, (FidoAddress{2, 5020, 2, 3}));
    EXPECT_TRUE(net.Original.Netmail);
    // The point 4 comes from TOPT in the *.MSG text, but from the stored destination address in
    // Squish and JAM.
    EXPECT_EQ(net.Original.ReceiverAddress, (FidoAddress{2, 5020, 1, 4}));
    EXPECT_EQ(net.Original.MsgId, "2:5020/2.3 12345678");
    EXPECT_TRUE(CloseBase(base));
  }
}

// Lines end at a lone LF as well, as some writers end them; an LF right
// after a CR belongs to that line end.
TEST(ReadAnswerItemTest, LinesEndingInLf) {
  InstallFileHooks();
  TempDir dir;
  const std::string path = dir.Sub("area");
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  MsgFile m;
  m.from = "John Smith";
  // Mixes the line ends: CR, a lone LF, LF CR and CR LF, with no line end after "four".
  m.text = "\x01MSGID: 2:5020/2 1\rone\ntwo\n\rthree\r\nfour";
  WriteMsgFile(path + "/1.msg", m);
  std::unique_ptr<MessageBase> base;
  ASSERT_TRUE(OpenBase(base, "F" + path));
  base->SeekFrom(1);
  ASSERT_TRUE(base->OpenMessage());
  const AnswerItem item = ReadAnswerItem(*base, nullptr, false);
  // No empty line is expected between "two" and "three", so LF CR has to count as one line end,
  // just as CR LF does before "four". The unterminated last line must still be delivered.
  EXPECT_EQ(item.Original.Head,
            (std::vector<std::string>{"\x01MSGID: 2:5020/2 1", "one", "two", "three", "four"}));
  base->CloseMessage();
  CloseBase(base);
}

}  // namespace
}  // namespace tolkar::test
