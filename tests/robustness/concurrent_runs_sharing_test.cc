// Several runs of the real program started at once on one base, as when
// cron starts a run while the previous one still works, or two sysop
// scripts overlap. The base lock keeps them apart: one run answers every
// selected message and the others find nothing left to answer. Afterwards
// every message to Robot is marked and has exactly one reply, and nothing
// else of the base changed but the marks.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "robustness/sharing_fixture.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"

namespace tolkar::test {
namespace {

constexpr int kAreaSize = 30;
constexpr int kRunsAtOnce = 4;
constexpr int kTrials = 3;

class ConcurrentRunsTest : public RobustnessTest,
                           public ::testing::WithParamInterface<BaseFormat> {};

TEST_P(ConcurrentRunsTest, RunsStartedAtOnceAnswerEveryMessageExactlyOnce) {
  const std::string nothing = kBanner + "There is no messages to answer on.\r\n" + kFarewell;
  int runs = 0, lost = 0, twice = 0, unanswered = 0, answering_runs = 0;
  std::string failures;
  for (int trial = 1; trial <= kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // The console of one undisturbed run, on a copy of its own.
    TempDir reference_dir;
    const BaseLocation reference_where =
        WriteEchoArea(GetParam(), reference_dir.Sub("base"), MakeEchoArea(kAreaSize));
    const RunResult reference = RunTolkarBinary(
        {WriteAnswerConfig(reference_dir.path(), reference_where)}, reference_dir.path());
    ASSERT_EQ(reference.exit_code, kExitOk) << reference.out;

    TempDir dir;
    const BaseLocation where = WriteEchoArea(GetParam(), dir.Sub("base"), MakeEchoArea(kAreaSize));
    const std::string config = WriteAnswerConfig(dir.path(), where);
    const AreaView start = ReadArea(where);
    ASSERT_TRUE(start.ok && start.problems.empty()) << Problems(start.problems);

    std::vector<StartedProgram> started;
    for (int i = 0; i < kRunsAtOnce; ++i) {
      started.push_back(StartProgram(TolkarBinary(), {config}, dir.path()));
    }
    std::vector<RunResult> results;
    for (StartedProgram& s : started) results.push_back(WaitProgram(s));

    int answered_lines = 0;
    for (const RunResult& r : results) {
      ++runs;
      EXPECT_EQ(r.exit_code, kExitOk) << r.out;
      // Each run either answered everything, exactly as an undisturbed run
      // does, or found everything answered.
      EXPECT_TRUE(r.out == reference.out || r.out == nothing) << r.out;
      if (r.out == reference.out) ++answering_runs;
      answered_lines += CountOf(r.out, "> answering to message from");
    }
    EXPECT_EQ(answered_lines, CountOf(reference.out, "> answering to message from"));

    const AreaView after = ReadArea(where);
    EXPECT_TRUE(after.ok && after.problems.empty() && after.unsound.empty() &&
                after.strays.empty())
        << Problems(after.problems) << Problems(after.unsound) << Problems(after.strays);
    const AnswerTally tally = CheckAnsweredArea(start.messages, after);
    EXPECT_TRUE(tally.problems.empty()) << Problems(tally.problems);
    EXPECT_EQ(tally.to_answer, 12);
    lost += tally.lost + tally.duplicated;
    twice += tally.answered_twice;
    unanswered += tally.unanswered;
  }
  std::cout << "[ figures  ] " << FormatName(GetParam()) << ": " << kTrials << " trials of "
            << kRunsAtOnce << " runs at once on " << kAreaSize << " messages (" << runs
            << " runs, " << answering_runs << " of them answered), lost " << lost
            << ", answered twice " << twice << ", left unanswered " << unanswered << "\n";
}

INSTANTIATE_TEST_SUITE_P(Formats, ConcurrentRunsTest,
                         ::testing::Values(BaseFormat::kMsg, BaseFormat::kSquish, BaseFormat::kJam),
                         [](const ::testing::TestParamInfo<BaseFormat>& info) {
                           return std::string(FormatName(info.param));
                         });

}  // namespace
}  // namespace tolkar::test
