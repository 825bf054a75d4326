// The order of a run's writes against the disk, in every format: whole runs
// in this process, with the syncs of the durable-write barriers watched (and
// failed) through SyncFileHook. The base is read with the tests' own readers
// at every sync:
//  - each sync of the first barrier finds every reply of the run in the base
//    and no message marked for one; the marks come only after it, and the
//    last sync finds them all;
//  - when the replies cannot be made durable, the run says so, ends with 1
//    and marks nothing; when the disk is full from then on, every mark is
//    reported with its message's number and the run ends with 1;
//  - either way the next run only marks what has its reply ("> already
//    answered message from ..."), after which every message is answered
//    exactly once and a third run finds nothing to do.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "robustness/sharing_fixture.h"
#include "support/text.h"
#include "testutil/fault_injection.h"
#include "testutil/run_output.h"

namespace tolkar::test {
namespace {

enum class Trouble {
  kNone,
  kRepliesNotDurable,  // the first sync fails
  kDiskFullForMarks,   // every write after the first sync fails
};

struct OrderCase {
  const char* name;
  BaseFormat format;
  Trouble trouble;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

// What a sync found in the base.
struct Seen {
  int replies = 0;
  int marked = 0;  // selected messages with a MSGID that carry the mark
};

Seen Look(const BaseLocation& where) {
  Seen s;
  for (const StoredMessage& m : ReadArea(where).messages) {
    if (m.from == kRobotName && !m.reply.empty()) ++s.replies;
    if (SelectedByConfig(m) && !m.msgid.empty() && m.marked) ++s.marked;
  }
  return s;
}

class DurableOrderRunTest : public RobustnessTest,
                            public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DurableOrderRunTest, MarksFollowDurableReplies) {
  const OrderCase& c = GetParam();
  TempDir dir;
  const BaseLocation where = PutStartingBase(c.format, dir.path());
  const std::string config = WriteAnswerConfig(dir.path(), where);
  const std::vector<StoredMessage> start = ReadArea(where).messages;
  int to_answer = 0;
  std::vector<int32_t> selected_numbers;  // as the program numbers them
  for (const StoredMessage& m : start) to_answer += SelectedByConfig(m) && !m.msgid.empty();
  ASSERT_EQ(to_answer, 3);
  const BaseSnapshot before = ReadBack(where);
  for (const auto& [n, m] : before.messages) {
    if (UpperCase(m.to) == "ROBOT" && m.text.find("\x01MSGID:") != std::string::npos) {
      selected_numbers.push_back(n);
    }
  }
  ASSERT_EQ(selected_numbers.size(), 3u);

  std::vector<Seen> syncs;
  RunOutcome outcome;
  {
    InstallFileHooks();
    FaultInjector injector(kOpWrite | kOpTruncate | kOpLink);
    const auto inner = SyncFileHook;
    SyncFileHook = [&](const std::string& path, SyncTarget target) {
      syncs.push_back(Look(where));
      if (syncs.size() == 1 && c.trouble == Trouble::kRepliesNotDurable) return EIO;
      if (syncs.size() == 1 && c.trouble == Trouble::kDiskFullForMarks) {
        injector.FailFrom(injector.Count() + 1, Fault::kDiskFull);
      }
      return inner(path, target);
    };
    outcome = RunInProcess(config);
    SyncFileHook = inner;
  }
  SCOPED_TRACE(outcome.console);

  ASSERT_FALSE(syncs.empty());
  EXPECT_EQ(syncs.front().replies, 3);
  EXPECT_EQ(syncs.front().marked, 0);
  switch (c.trouble) {
    case Trouble::kNone: {
      EXPECT_EQ(outcome.exit_code, kExitOk);
      // The first barrier, then the one after the close.
      std::size_t i = 0;
      while (i < syncs.size() && syncs[i].marked == 0) {
        EXPECT_EQ(syncs[i].replies, 3) << "sync " << i;
        ++i;
      }
      ASSERT_LT(i, syncs.size()) << "no sync after the marks";
      for (; i < syncs.size(); ++i) {
        EXPECT_EQ(syncs[i].replies, 3) << "sync " << i;
        EXPECT_EQ(syncs[i].marked, 3) << "sync " << i;
      }
      break;
    }
    case Trouble::kRepliesNotDurable: {
      EXPECT_EQ(outcome.exit_code, kExitNotAllAnswered);
      EXPECT_EQ(CountOf(outcome.console,
                        "Unable to sync base " + where.Specifier() + ", rc=#00000005\r\n"),
                1);
      const Seen now = Look(where);
      EXPECT_EQ(now.replies, 3);
      EXPECT_EQ(now.marked, 0);
      break;
    }
    case Trouble::kDiskFullForMarks: {
      EXPECT_EQ(outcome.exit_code, kExitNotAllAnswered);
      // Every mark that cannot be written is reported with its number; the
      // messages themselves read as ever.
      for (int32_t n : selected_numbers) {
        const std::string number = HexLong(static_cast<uint32_t>(n)) + ", rc=#";
        EXPECT_NE(outcome.console.find("Unable to write message " + number), std::string::npos)
            << "the mark of message " << n << " is not reported";
        EXPECT_EQ(outcome.console.find("Unable to open message " + number), std::string::npos)
            << "message " << n << " is reported unreadable";
      }
      EXPECT_EQ(Look(where).replies, 3);
      break;
    }
  }

  // The next run finishes the work, and only that: it marks every message
  // whose reply is there.
  const Seen after_first = Look(where);
  if (c.trouble == Trouble::kNone) {
    EXPECT_EQ(after_first.marked, 3);
  }
  InstallFileHooks();
  const RunOutcome next = RunInProcess(config);
  EXPECT_EQ(next.exit_code, kExitOk) << next.console;
  EXPECT_EQ(CountOf(next.console, "> already answered message from \""), 3 - after_first.marked)
      << next.console;
  EXPECT_EQ(next.console.find("> answering to message from"), std::string::npos) << next.console;
  const AnswerTally tally = CheckAnsweredArea(start, ReadArea(where));
  EXPECT_TRUE(tally.problems.empty()) << Problems(tally.problems);
  EXPECT_EQ(tally.to_answer, 3);

  const RunOutcome third = RunInProcess(config);
  EXPECT_EQ(third.exit_code, kExitOk);
  EXPECT_EQ(third.console, kBanner + "There is no messages to answer on.\r\n" + kFarewell);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DurableOrderRunTest,
    ::testing::Values(
        OrderCase{"msg", BaseFormat::kMsg, Trouble::kNone},
        OrderCase{"msg_replies_not_durable", BaseFormat::kMsg, Trouble::kRepliesNotDurable},
        OrderCase{"msg_disk_full_for_the_marks", BaseFormat::kMsg, Trouble::kDiskFullForMarks},
        OrderCase{"squish", BaseFormat::kSquish, Trouble::kNone},
        OrderCase{"squish_replies_not_durable", BaseFormat::kSquish, Trouble::kRepliesNotDurable},
        OrderCase{"squish_disk_full_for_the_marks", BaseFormat::kSquish,
                  Trouble::kDiskFullForMarks},
        OrderCase{"jam", BaseFormat::kJam, Trouble::kNone},
        OrderCase{"jam_replies_not_durable", BaseFormat::kJam, Trouble::kRepliesNotDurable},
        OrderCase{"jam_disk_full_for_the_marks", BaseFormat::kJam, Trouble::kDiskFullForMarks}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolkar::test
