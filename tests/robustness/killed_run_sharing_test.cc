// Runs killed from outside at any moment, as by a shutdown, an OOM killer or
// a sysop's kill -9. A clean run over the base counts its writes,
// truncations, publications and syncs; then, for each chosen k, a forked child
// makes the same run in-process with the k-th of them killing it
// (SIGKILL, before the operation takes effect). After each kill:
//  - every message of the starting base is still there, the same but for
//    the mark, and no selected message is marked before its reply is in the
//    base;
//  - the next, undisturbed run (the real program) ends normally: it only
//    marks the messages whose reply the killed run had written ("> already
//    answered message from ..."), answers the rest, and afterwards every
//    selected message is marked and has exactly one reply, none answered
//    twice, nothing left beside the base files, and a Squish base sound
//    (CheckSquishStructure; where replies go into free frames, a frame
//    outside both chains is allowed, see the case);
//  - a third run finds nothing to answer and changes no byte.
// The small starting bases are killed at every counted operation; a large
// base at kill points drawn with a fixed seed.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "robustness/sharing_fixture.h"
#include "testutil/fault_injection.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"

namespace tolkar::test {
namespace {

constexpr unsigned kCountedOps = kOpWrite | kOpTruncate | kOpLink | kOpSync;

struct KillCase {
  const char* name;
  BaseFormat format;
  int area_size;  // 0: the robustness starting base; otherwise an echo area of this size
  int draws;      // 0: every counted operation; otherwise this many drawn from `seed`
  uint32_t seed;
  // Squish: free frames behind the messages of the starting base, so that
  // replies are put into them rather than appended.
  std::vector<uint32_t> free_frames = {};
  // Squish: the base may be left with a frame outside both chains (a gap
  // where the frames should tile the data file), and nothing else wrong.
  bool may_leave_a_frame_outside_the_chains = false;
  // Squish: messages another program deleted before the run (blank index
  // records at the end, their frames in the free chain).
  std::vector<uint32_t> deleted = {};
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// A large echo area, with messages to Robot in every fourth run of ten
// (32 to answer).
constexpr int kLargeArea = 300;
constexpr int kLargeAreaRobotTens = 4;

const KillCase kKillCases[] = {
    {"msg_at_every_operation", BaseFormat::kMsg, 0, 0, 0},
    {"squish_at_every_operation", BaseFormat::kSquish, 0, 0, 0},
    // A reply put into a free frame first takes the frame out of the
    // free chain (the chain's links, then the base header), then writes the
    // message over it and links it into the message chain. A run killed in
    // between leaves that frame in neither chain: its space is lost until a
    // base repair, but no chain names a frame of the other kind, so no
    // writer is given a message frame as free space.
    {"squish_into_free_frames_at_every_operation", BaseFormat::kSquish, 0, 0, 0, {700, 700}, true},
    // The replies' records go over the blank records the deletes left.
    {"squish_after_deletes_at_every_operation", BaseFormat::kSquish, 0, 0, 0, {}, false, {2, 3}},
    {"jam_at_every_operation", BaseFormat::kJam, 0, 0, 0},
    {"msg_large_base_at_random_moments", BaseFormat::kMsg, kLargeArea, 15, 0x5eed0001},
    {"squish_large_base_at_random_moments", BaseFormat::kSquish, kLargeArea, 15, 0x5eed0002},
    {"jam_large_base_at_random_moments", BaseFormat::kJam, kLargeArea, 15, 0x5eed0003},
};

// The k of `draws` distinct kill points among 1..points, in ascending
// order. mt19937's output is fixed by the standard; the mapping onto the
// range is done here, so the points are the same with every library.
std::vector<uint64_t> DrawKillPoints(uint64_t points, int draws, uint32_t seed) {
  std::mt19937 gen(seed);
  std::set<uint64_t> chosen;
  while (chosen.size() < static_cast<std::size_t>(draws) && chosen.size() < points) {
    chosen.insert(gen() % points + 1);
  }
  return std::vector<uint64_t>(chosen.begin(), chosen.end());
}

class KilledRunTest : public RobustnessTest, public ::testing::WithParamInterface<KillCase> {
 protected:
  BaseLocation Prepare(const std::string& dir, std::string& config) {
    const KillCase& c = GetParam();
    std::filesystem::create_directories(dir + "/base");
    SquishFixture squish = CrashmailLikeSquish(c.free_frames);
    for (uint32_t n : c.deleted) squish.DeleteAsPeer(n);
    const BaseLocation where = c.area_size == 0
                                   ? PutStartingBase(c.format, dir + "/base", squish)
                                   : WriteEchoArea(c.format, dir + "/base",
                                                   MakeEchoArea(c.area_size, kLargeAreaRobotTens));
    config = WriteAnswerConfig(dir, where);
    return where;
  }

  // Kills a run at every chosen operation, checks each time, and prints
  // the figures.
  struct KillTrials RunTrials();

  // The run in a child killed at counted operation k; whether SIGKILL
  // ended it.
  static bool RunKilledAt(uint64_t k, const std::string& config, std::string& how) {
    const pid_t pid = fork();
    if (pid < 0) {
      how = "fork failed";
      return false;
    }
    if (pid == 0) {
      InstallFileHooks();
      int code;
      {
        FaultInjector injector(kCountedOps);
        injector.FailAt(k, Fault::kKill);
        code = RunInProcess(config).exit_code;
      }
      // Not killed: the operation never came.
      _exit(code == 0 ? 100 : 101);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        how = "waitpid failed";
        return false;
      }
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    how = WIFEXITED(status) ? "the child ended with " + std::to_string(WEXITSTATUS(status))
                            : "the child ended by signal " + std::to_string(WTERMSIG(status));
    return false;
  }
};

// What the trials of one case found.
struct KillTrials {
  uint64_t points = 0;  // counted operations of a clean run
  std::size_t trials = 0;
  int killed = 0, lost = 0, twice = 0, unanswered = 0, recognised = 0, to_answer = 0;
  int unsound = 0;  // trials after which the next run left a base CheckSquishStructure rejects
  int outside = 0;  // of those, trials that only left a frame outside both chains
  std::string failures;  // the answering invariants
  std::string unsound_bases;  // what CheckSquishStructure said, by trial
};

KillTrials KilledRunTest::RunTrials() {
  const KillCase& c = GetParam();
  const std::string nothing = kBanner + "There is no messages to answer on.\r\n" + kFarewell;
  KillTrials out;
  {
    TempDir dir;
    std::string config;
    Prepare(dir.path(), config);
    InstallFileHooks();
    FaultInjector injector(kCountedOps);
    const RunOutcome clean = RunInProcess(config);
    out.points = injector.Count();
    if (clean.exit_code != kExitOk) {
      out.failures = "the clean run ended with " + std::to_string(clean.exit_code) + ":\n" +
                     clean.console;
      return out;
    }
  }
  std::vector<uint64_t> kill_points;
  if (c.draws == 0) {
    for (uint64_t k = 1; k <= out.points; ++k) kill_points.push_back(k);
  } else {
    kill_points = DrawKillPoints(out.points, c.draws, c.seed);
  }
  out.trials = kill_points.size();

  std::ostringstream failures, unsound;
  for (uint64_t k : kill_points) {
    std::vector<std::string> problems;
    TempDir dir;
    std::string config;
    const BaseLocation where = Prepare(dir.path(), config);
    const std::vector<StoredMessage> start = ReadArea(where).messages;

    std::string how;
    if (RunKilledAt(k, config, how)) {
      ++out.killed;
    } else {
      problems.push_back("not killed: " + how);
    }

    // Right after the kill.
    CheckOptions partial;
    partial.complete = false;
    const AnswerTally at_kill = CheckAnsweredArea(start, ReadArea(where), partial);
    for (const std::string& p : at_kill.problems) problems.push_back("after the kill: " + p);

    // The next run, undisturbed, finishes the work.
    const RunResult next = RunTolkarBinary({config}, dir.path());
    if (next.exit_code != kExitOk) {
      problems.push_back("the next run ended with " + std::to_string(next.exit_code));
    }
    if (next.out.find("Unable") != std::string::npos) {
      problems.push_back("the next run failed at something");
    }
    const int already = CountOf(next.out, "> already answered message from \"");
    const int answering = CountOf(next.out, "> answering to message from \"");
    out.recognised += already;
    if (already != at_kill.answered_unmarked) {
      problems.push_back("the next run recognised " + std::to_string(already) +
                         " answered messages, the kill left " +
                         std::to_string(at_kill.answered_unmarked));
    }
    if (answering != at_kill.unanswered) {
      problems.push_back("the next run answered " + std::to_string(answering) +
                         " messages, the kill left " + std::to_string(at_kill.unanswered) +
                         " unanswered");
    }
    const AreaView after = ReadArea(where);
    for (const std::string& p : after.problems) problems.push_back("after the next run: " + p);
    for (const std::string& s : after.strays) problems.push_back("left beside the base: " + s);
    const AnswerTally tally = CheckAnsweredArea(start, after);
    for (const std::string& p : tally.problems) problems.push_back("after the next run: " + p);
    out.lost += tally.lost + tally.duplicated;
    out.twice += tally.answered_twice;
    out.unanswered += tally.unanswered;
    out.to_answer = tally.to_answer;
    if (!after.unsound.empty()) {
      // A frame outside both chains shows only as a gap in the tiling.
      const bool only_a_gap = std::all_of(
          after.unsound.begin(), after.unsound.end(), [](const std::string& line) {
            return line.rfind("frame at ", 0) == 0 &&
                   line.find(" was expected") != std::string::npos;
          });
      if (only_a_gap && c.may_leave_a_frame_outside_the_chains) {
        ++out.outside;
      } else {
        ++out.unsound;
        unsound << "killed at operation " << k << " of " << out.points
                << ", then the next run:\n"
                << Problems(after.unsound);
      }
    }

    // A third run has nothing left to do and leaves every byte as it is.
    const auto files = AreaFiles(where);
    const RunResult third = RunTolkarBinary({config}, dir.path());
    if (third.exit_code != kExitOk || third.out != nothing) {
      problems.push_back("the third run ended with " + std::to_string(third.exit_code) + ": " +
                         third.out);
    }
    if (AreaFiles(where) != files) problems.push_back("the third run changed the base");

    if (!problems.empty()) {
      failures << "killed at operation " << k << " of " << out.points << ":\n"
               << Problems(problems) << "  console of the next run:\n" << next.out << "\n";
    }
  }
  out.failures = failures.str();
  out.unsound_bases = unsound.str();
  std::cout << "[ figures  ] " << c.name << ": " << out.points << " counted operations, "
            << out.trials << " trials, " << out.killed << " runs killed, " << out.to_answer
            << " messages to answer each, lost " << out.lost << ", answered twice " << out.twice
            << ", left unanswered " << out.unanswered << ", " << out.recognised
            << " answered messages recognised by the next run, " << out.unsound
            << " bases left unsound, " << out.outside
            << " left with a frame outside both chains\n";
  return out;
}

TEST_P(KilledRunTest, KilledRunLosesNothingAndTheNextRunAnswersEachMessageOnce) {
  const KillTrials trials = RunTrials();
  ASSERT_GT(trials.points, 0u) << trials.failures;
  EXPECT_EQ(trials.killed, static_cast<int>(trials.trials));
  EXPECT_TRUE(trials.failures.empty()) << trials.failures;
  // A Squish base is sound again after the next run: frames that tile the
  // data file, a header whose last_frame is the chain's tail and whose
  // end_frame is the end of the file, one index record per message.
  EXPECT_TRUE(trials.unsound_bases.empty()) << trials.unsound_bases;
}

INSTANTIATE_TEST_SUITE_P(Formats, KilledRunTest, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolkar::test
