// A base locked by another process, the way the tossers and readers lock
// it (PeerLock: an fcntl write lock on byte 0 of the .SQD / .JHR in a
// forked child, an flock on a *.MSG directory):
//  - the real program started while the lock is held waits for it without
//    touching the base, and once the lock is let go answers as an
//    undisturbed run does, with the same console;
//  - a lock held for the whole wait ends the run with exit code 253 and the
//    format's status, and leaves every file of the base as it was.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "robustness/sharing_fixture.h"
#include "support/file_lock.h"
#include "testutil/peer_lock.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"

namespace tolkar::test {
namespace {

struct LockCase {
  const char* name;
  BaseFormat format;
  // Without the JAM lastread file, which a run creates when it opens.
  bool drop_lastread;
  const char* status;  // the status printed when the lock stays taken
};

const LockCase kLockCases[] = {
    {"squish", BaseFormat::kSquish, false, "0000300b"},
    {"jam", BaseFormat::kJam, false, "0000200e"},
    {"jam_without_lastread", BaseFormat::kJam, true, "0000200e"},
    {"msg", BaseFormat::kMsg, false, "00001004"},
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

// What the peers lock: the data file of Squish, the header file of JAM,
// the directory of *.MSG.
std::string LockTargetOf(const BaseLocation& where) {
  switch (where.format) {
    case BaseFormat::kSquish:
      return where.path + ".SQD";
    case BaseFormat::kJam:
      return where.path + ".jhr";
    case BaseFormat::kMsg:
      return where.path;
  }
  return where.path;
}

PeerLockKind LockKindOf(const BaseLocation& where) {
  return where.format == BaseFormat::kMsg ? PeerLockKind::kDirectory : PeerLockKind::kFirstByte;
}

constexpr int kAreaSize = 30;

class LockedBaseTest : public RobustnessTest, public ::testing::WithParamInterface<LockCase> {
 protected:
  void TearDown() override {
    SetLockWaitLimit(std::chrono::seconds(60));
    RobustnessTest::TearDown();
  }

  // The echo area and its configuration under `dir`.
  BaseLocation Prepare(const std::string& dir, std::string& config) {
    const BaseLocation where =
        WriteEchoArea(GetParam().format, dir + "/base", MakeEchoArea(kAreaSize));
    if (GetParam().drop_lastread) std::filesystem::remove(where.path + ".jlr");
    config = WriteAnswerConfig(dir, where);
    return where;
  }
};

TEST_P(LockedBaseTest, RunStartedUnderThePeersLockWaitsAndThenAnswersAsUsual) {
  // The console of an undisturbed run on a copy of its own.
  TempDir reference_dir;
  std::string reference_config;
  Prepare(reference_dir.path(), reference_config);
  const RunResult reference = RunTolkarBinary({reference_config}, reference_dir.path());
  ASSERT_EQ(reference.exit_code, kExitOk) << reference.out;

  TempDir dir;
  std::string config;
  const BaseLocation where = Prepare(dir.path(), config);
  const AreaView start = ReadArea(where);
  ASSERT_TRUE(start.ok && start.problems.empty()) << Problems(start.problems);
  const auto files_before = AreaFiles(where);

  PeerLock peer(LockTargetOf(where), LockKindOf(where));
  ASSERT_TRUE(peer.Held());
  StartedProgram run = StartProgram(TolkarBinary(), {config}, dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The run waits far longer than this for a lock; until the peer lets go
  // it has neither ended nor changed a byte of the base.
  const bool ended_under_lock = ProgramEnded(run);
  const bool untouched_under_lock = AreaFiles(where) == files_before;
  peer.Release();
  const RunResult result = WaitProgram(run);

  EXPECT_FALSE(ended_under_lock) << result.out;
  EXPECT_TRUE(untouched_under_lock);
  EXPECT_EQ(result.exit_code, kExitOk) << result.out;
  EXPECT_EQ(result.out, reference.out);
  const AnswerTally tally = CheckAnsweredArea(start.messages, ReadArea(where));
  EXPECT_TRUE(tally.problems.empty()) << Problems(tally.problems);
  const AreaView after = ReadArea(where);
  EXPECT_TRUE(after.problems.empty() && after.unsound.empty() && after.strays.empty())
      << Problems(after.problems) << Problems(after.unsound) << Problems(after.strays);
  std::cout << "[ figures  ] " << GetParam().name << ": 1 run held back by the peer's lock, "
            << tally.originals << " messages, " << tally.to_answer << " to answer, lost "
            << tally.lost << ", answered twice " << tally.answered_twice << ", left unanswered "
            << tally.unanswered << "\n";
}

TEST_P(LockedBaseTest, LockHeldForTheWholeWaitEndsTheRunWithTheFormatsStatus) {
  TempDir dir;
  std::string config;
  const BaseLocation where = Prepare(dir.path(), config);
  const std::vector<StoredMessage> start = ReadArea(where).messages;
  const auto files_before = AreaFiles(where);

  PeerLock peer(LockTargetOf(where), LockKindOf(where));
  ASSERT_TRUE(peer.Held());
  SetLockWaitLimit(std::chrono::milliseconds(300));
  const RunOutcome locked_out = RunInProcess(config);
  const auto files_locked_out = AreaFiles(where);
  peer.Release();

  EXPECT_EQ(locked_out.exit_code, kExitNoBase);
  EXPECT_EQ(locked_out.console, kBanner + "Unable to open base " + where.Specifier() + ", rc=#" +
                                    GetParam().status);
  EXPECT_EQ(files_locked_out.size(), files_before.size()) << "the run made files in the base";
  for (const auto& [name, bytes] : files_locked_out) {
    EXPECT_TRUE(files_before.count(name) != 0 && files_before.at(name) == bytes)
        << name << " was made or changed";
  }

  // Nothing of the failed attempt stands in the way of the next run.
  const RunOutcome next = RunInProcess(config);
  EXPECT_EQ(next.exit_code, kExitOk) << next.console;
  const AnswerTally tally = CheckAnsweredArea(start, ReadArea(where));
  EXPECT_TRUE(tally.problems.empty()) << Problems(tally.problems);
  std::cout << "[ figures  ] " << GetParam().name << ": 1 run locked out for its whole wait, "
            << files_before.size() << " base files unchanged by it; the next run: lost "
            << tally.lost << ", answered twice " << tally.answered_twice << ", left unanswered "
            << tally.unanswered << "\n";
}

INSTANTIATE_TEST_SUITE_P(Formats, LockedBaseTest, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolkar::test
