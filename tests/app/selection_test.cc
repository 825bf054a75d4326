// The selection pass over a base held in memory.

#include "app/selection.h"

#include <gtest/gtest.h>

#include "fake_message_base.h"
#include "support/date_time.h"
#include "support/runtime.h"

namespace tolkar {
namespace {

using test::FakeMessage;
using test::FakeMessageBase;

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    SetConsoleSink([this](std::string_view s) { console_.append(s); });
    auto base = std::make_unique<FakeMessageBase>();
    base_ = base.get();
    state_.Base = std::move(base);
  }
  void TearDown() override { SetConsoleSink(nullptr); }

  void Add(int32_t n, const std::string& from, const std::string& to, const std::string& text,
           uint32_t attributes = 0) {
    FakeMessage m;
    m.from = from;
    m.to = to;
    m.text = text;
    m.attributes = attributes;
    base_->messages[n] = m;
  }

  RunState state_;
  FakeMessageBase* base_ = nullptr;
  std::string console_;
};

TEST_F(SelectionTest, SelectsReportsAndMarks) {
  state_.ToList = {"TOLKAR", "ALL*"};
  state_.TwitList = {"SPAM*"};
  Add(1, "John Smith", "Tolkar", "\x01MSGID: 2:5020/2 0badcafe\rHello\r");
  Add(2, "Spam Bot", "tolkar", "\x01MSGID: 2:5020/9 11111111\rBuy\r");
  Add(3, "Old Friend", "Tolkar", "\x01MSGID: 2:5020/3 22222222\rAgain\r", AttrCrash);
  Add(4, "Broken", "Tolkar", "");
  base_->messages[4].open_status = 0x1002;
  // 5 and 6 are a gap.
  Add(7, "  Jean  Paul ", "Alligator", "No control lines\r");
  Add(8, "Bob", "Somebody Else", "\x01MSGID: 2:5020/4 33333333\r");
  Add(9, "Ann", "All", "Text first\r\x01MSGID: 1:2/3.4 44444444\r");

  SelectMessages(state_);

  EXPECT_EQ(console_,
            "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
            "Unable to open message 00000004, rc=#00001002\r\n"
            "> encountered message from \"  Jean  Paul \" to \"Alligator\"\r\n"
            "? kludge MSGID is absent.\r\n"
            "> encountered message from \"Ann\" to \"All\"\r\n");
  // The selected messages with MSGID are remembered by number, in order,
  // and stay unmarked until their reply is written; the one without is
  // marked at once, as nothing will be written for it.
  ASSERT_EQ(state_.Selected.size(), 2u);
  EXPECT_EQ(state_.Selected[0].Number, 1);
  EXPECT_EQ(state_.Selected[0].MsgIdKey, MsgIdKey("2:5020/2 0badcafe"));
  EXPECT_EQ(state_.Selected[1].Number, 9);
  EXPECT_EQ(state_.Selected[1].MsgIdKey, MsgIdKey("1:2/3.4 44444444"));
  EXPECT_FALSE(state_.Selected[0].Answered);
  EXPECT_TRUE(base_->messages[7].attributes & AttrCrash);
  EXPECT_EQ(base_->messages[7].writes, 1);
  for (int32_t n : {1, 2, 3, 4, 8, 9}) EXPECT_EQ(base_->messages[n].writes, 0) << n;
  for (int32_t n : {1, 2, 8, 9}) EXPECT_FALSE(base_->messages[n].attributes & AttrCrash) << n;
  EXPECT_EQ(base_->Current, 0);

  // A second pass selects the two again (their replies were never written)
  // and passes over the marked one.
  console_.clear();
  state_.Selected.clear();
  SelectMessages(state_);
  EXPECT_EQ(console_,
            "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
            "Unable to open message 00000004, rc=#00001002\r\n"
            "> encountered message from \"Ann\" to \"All\"\r\n");
  EXPECT_EQ(state_.Selected.size(), 2u);
}

// A reply of this program to a selected message (from FromName at
// FromAddress, written on this system, its REPLY line naming the message's
// MSGID) means a run wrote the reply and ended before the mark: the message
// is flagged, not to be answered again. Replies by anybody else, naming
// other messages, or that came in from the network, change nothing.
TEST_F(SelectionTest, RecognisesItsOwnRepliesToSelectedMessages) {
  state_.ToList = {"ROBOT"};
  state_.FromName = "Answering Robot";
  state_.FromAddress = FidoAddress{2, 5020, 1, 0};
  Add(1, "John Smith", "Robot", "\x01MSGID: 2:5020/2 0badcafe\rHello\r");
  Add(2, "Mary", "Robot", "\x01MSGID: 2:5020/3 11111111\rHi\r");
  Add(3, "Ann", "Robot", "\x01MSGID: 2:5020/4 22222222\rHey\r");
  Add(4, "Pat", "Robot", "\x01MSGID: 2:5020/5 33333333\rYo\r");
  Add(9, "Eve", "Robot", "\x01MSGID: 2:5020/8 55555555\rVictim\r");
  // The reply to 1.
  Add(5, "Answering Robot", "John Smith",
      "\x01MSGID: 2:5020/1 5a5a5a5a\r\x01REPLY: 2:5020/2 0badcafe\rAnswer\r", AttrLocal);
  // The sysop of the same node answered 2 by hand: 2 still gets its reply.
  Add(6, "Sysop", "Mary", "\x01MSGID: 2:5020/1 5a5a5a5b\r\x01REPLY: 2:5020/3 11111111\r",
      AttrLocal);
  // Another node's robot of the same name answered 3.
  Add(7, "Answering Robot", "Ann", "\x01MSGID: 2:5020/7 5a5a5a5c\r\x01REPLY: 2:5020/4 22222222\r",
      AttrLocal);
  // A reply of ours that names no selected message.
  Add(8, "Answering Robot", "Old", "\x01MSGID: 2:5020/1.0 5a5a5a5d\r\x01REPLY: 2:5020/9 44444444\r",
      AttrLocal);
  // A forgery from the network: all of a reply to 9 but the local mark.
  Add(10, "Answering Robot", "Eve",
      "\x01MSGID: 2:5020/1 5a5a5a5e\r\x01REPLY: 2:5020/8 55555555\rAnswer\r");

  SelectMessages(state_);

  ASSERT_EQ(state_.Selected.size(), 5u);
  EXPECT_TRUE(state_.Selected[0].Answered);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_FALSE(state_.Selected[i].Answered) << i;
  // The walk wrote nothing.
  for (const auto& [n, m] : base_->messages) EXPECT_EQ(m.writes, 0) << n;
}

// A name cut to the narrowest field of the formats is still this program's.
TEST_F(SelectionTest, RecognisesItsRepliesUnderANameCutToTheField) {
  state_.ToList = {"ROBOT"};
  state_.FromName = std::string(40, 'R');
  state_.FromAddress = FidoAddress{2, 5020, 1, 0};
  Add(1, "John", "Robot", "\x01MSGID: 2:5020/2 0badcafe\r");
  Add(2, std::string(35, 'R'), "John",
      "\x01MSGID: 2:5020/1 00000001\r\x01REPLY: 2:5020/2 0badcafe\r", AttrLocal);
  Add(3, "Mary", "Robot", "\x01MSGID: 2:5020/3 11111111\r");
  Add(4, std::string(34, 'R'), "Mary",
      "\x01MSGID: 2:5020/1 00000002\r\x01REPLY: 2:5020/3 11111111\r", AttrLocal);
  SelectMessages(state_);
  ASSERT_EQ(state_.Selected.size(), 2u);
  EXPECT_TRUE(state_.Selected[0].Answered);
  EXPECT_FALSE(state_.Selected[1].Answered);
}

// Serials that the base holds from this program's address are noted, so
// that the run's new ones start above the highest; one far beyond the clock
// (ffffffff) does not move them.
TEST_F(SelectionTest, NotesTheSerialsOfItsAddress) {
  // 5 March 1999 07:04:09, 36df81e9 seconds since 1970.
  SetClockSource([] { return MsgDateTime{7, 4, 9, 50, 5, 3, 1999}; });
  state_.FromAddress = FidoAddress{2, 5020, 1, 0};
  Add(1, "Robot", "John", "\x01MSGID: 2:5020/1 36df81ee\r");
  Add(2, "Robot", "John", "\x01MSGID: 2:5020/1.0@fidonet 36df81f2\r");
  Add(3, "Other", "John", "\x01MSGID: 2:5020/2 36df8200\r");   // another address
  Add(4, "Robot", "John", "\x01MSGID: 2:5020/1 ffffffffff\r");  // no serial of eight digits
  Add(5, "Robot", "John", "\x01MSGID: 2:5020/1 ffffffff\r");
  ResetMsgSerial();
  SelectMessages(state_);
  EXPECT_EQ(NewMsgSerial(), "36df81f3");
  SetClockSource(nullptr);
  ResetMsgSerial();
}

// In a netmail area only mail addressed to this node is selected; mail in
// transit to other nodes is left as it is, whoever it names. Without an INTL
// line the message names no zone.
TEST_F(SelectionTest, NetmailAreaSelectsOnlyMailForThisNode) {
  state_.ToList = {"ROBOT"};
  state_.Netmail = true;
  state_.FromAddress = FidoAddress{2, 5020, 1, 0};
  base_->SetMailType(0);
  struct Case {
    const char* name;
    int16_t header_node;  // the header holds net and node, as a tosser writes them
    std::string control;  // before the MSGID line
    bool selected;
  } cases[] = {
      {"to this node", 1, "\x01INTL 2:5020/1 2:5020/2\r", true},
      {"within the zone, no INTL", 1, "", true},
      {"in transit to another node", 99, "\x01INTL 2:5020/99 2:5020/2\r", false},
      {"in transit, no INTL", 99, "", false},
      {"to another zone", 1, "\x01INTL 1:5020/1 2:5020/2\r", false},
      {"to a point of this node", 1, "\x01INTL 2:5020/1 2:5020/2\r\x01TOPT 4\r", false},
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    ++n;
    Add(n, "John Smith", "Robot",
        c.control + "\x01MSGID: 2:5020/2 0000000" + std::to_string(n) + "\rHello\r");
    base_->messages[n].dest = FidoAddress{0, 5020, c.header_node, 0};
  }
  SelectMessages(state_);
  std::vector<int32_t> selected;
  for (const SelectedMessage& m : state_.Selected) selected.push_back(m.Number);
  std::vector<int32_t> want;
  n = 0;
  for (const Case& c : cases) {
    ++n;
    if (c.selected) want.push_back(n);
  }
  EXPECT_EQ(selected, want);
  std::string console;
  for (int32_t k : want) {
    (void)k;
    console += "> encountered message from \"John Smith\" to \"Robot\"\r\n";
  }
  EXPECT_EQ(console_, console);
  for (const auto& [k, m] : base_->messages) EXPECT_EQ(m.writes, 0) << k;
}

TEST_F(SelectionTest, EmptyToListSelectsNothing) {
  Add(1, "John Smith", "Tolkar", "\x01MSGID: 2:5020/2 0badcafe\r");
  Add(2, "John Smith", "", "\x01MSGID: 2:5020/2 0badcafe\r");
  SelectMessages(state_);
  EXPECT_EQ(console_, "");
  EXPECT_TRUE(state_.Selected.empty());
  EXPECT_EQ(base_->messages[1].writes, 0);
}

TEST_F(SelectionTest, EmptyBase) {
  state_.ToList = {"*"};
  SelectMessages(state_);
  EXPECT_EQ(console_, "");
  EXPECT_TRUE(state_.Selected.empty());
}

TEST(MatchesAnyTest, UpperCasesTheName) {
  struct {
    const char* name;
    std::vector<std::string> patterns;
    bool want;
  } cases[] = {
      {"Alligator", {"ALL*"}, true},
      {"all", {"ALL*"}, true},
      {"Tolkar", {"JOHN", "T?LKAR"}, true},
      {"Tolkar", {"TOLKA"}, false},
      {"", {}, false},
      {"", {""}, true},
      {"anybody", {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesAny(c.name, c.patterns), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tolkar
