// The selection pass over a base held in memory.

#include "app/selection.h"

#include <gtest/gtest.h>

#include "fake_message_base.h"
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
  ASSERT_EQ(state_.ItemList.size(), 2u);
  EXPECT_EQ(state_.ItemList[0].SenderName, "John Smith");
  EXPECT_EQ(state_.ItemList[0].MsgIdLine, "\x01MSGID: 2:5020/2 0badcafe");
  EXPECT_EQ(state_.ItemList[1].SenderName, "Ann");
  EXPECT_EQ(state_.ItemList[1].MsgIdLine, "\x01MSGID: 1:2/3.4 44444444");

  // Selected messages, with or without MSGID, are marked and written back;
  // the others are left as they were.
  for (int32_t n : {1, 7, 9}) {
    EXPECT_TRUE(base_->messages[n].attributes & AttrCrash) << n;
    EXPECT_EQ(base_->messages[n].writes, 1) << n;
  }
  for (int32_t n : {2, 3, 4, 8}) EXPECT_EQ(base_->messages[n].writes, 0) << n;
  EXPECT_FALSE(base_->messages[2].attributes & AttrCrash);
  EXPECT_FALSE(base_->messages[8].attributes & AttrCrash);
  EXPECT_EQ(base_->Current, 0);

  // A second pass finds everything marked.
  console_.clear();
  state_.ItemList.clear();
  SelectMessages(state_);
  EXPECT_EQ(console_, "Unable to open message 00000004, rc=#00001002\r\n");
  EXPECT_TRUE(state_.ItemList.empty());
}

TEST_F(SelectionTest, EmptyToListSelectsNothing) {
  Add(1, "John Smith", "Tolkar", "\x01MSGID: 2:5020/2 0badcafe\r");
  Add(2, "John Smith", "", "\x01MSGID: 2:5020/2 0badcafe\r");
  SelectMessages(state_);
  EXPECT_EQ(console_, "");
  EXPECT_TRUE(state_.ItemList.empty());
  EXPECT_EQ(base_->messages[1].writes, 0);
}

TEST_F(SelectionTest, EmptyBase) {
  state_.ToList = {"*"};
  SelectMessages(state_);
  EXPECT_EQ(console_, "");
  EXPECT_TRUE(state_.ItemList.empty());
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
