// Whole runs over a failing disk. For each format the run over the starting
// base is made once to count its writes, truncations, publications and the
// syncs of its barriers; then, for every k
// up to that count, the run is repeated on a fresh copy with the k-th of
// them failing: as a full disk that takes nothing, as a full disk that
// takes all but the last byte, as an I/O error, and as a disk that is full
// from then on (every later write fails too). After each run:
//  - the run ended with a documented exit code, 1 when a reply or a mark
//    could not be written or the replies could not be made durable;
//  - every message the base held still opens and reads back with the same
//    header fields, and with its text either as it was or as the clean run
//    marked it (the crash mark may or may not be there);
//  - every reply the run did not report with "Unable to write message"
//    reads back exactly as the clean run wrote it;
//  - the message of every reply reported as not written is still unmarked,
//    so that the next run answers it;
//  - a second, undisturbed run over the same base still works and leaves
//    all of that intact, and after it every message the clean run answered
//    is marked and has exactly one reply: none lost, none answered twice.
// *.MSG runs twice: with its new messages in files without a name, as the
// file system here makes them, and with a hook that refuses such files, so
// that they are written under a temporary name.
// With TOLKAR_FAULT_EXPLAIN set in the environment, each failing case also
// shows the console of both runs.

#include "testutil/fault_injection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "robustness/robustness_fixture.h"
#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "support/path.h"

namespace tolkar::test {
namespace {

struct FaultKind {
  const char* name;
  Fault fault;
  uint32_t bytes_written;
  bool stays = false;  // every counted operation from the k-th on fails
};

const FaultKind kFaultKinds[] = {
    {"disk full", Fault::kDiskFull, 0},
    {"disk full after a partial write", Fault::kDiskFull, UINT32_MAX},
    {"I/O error", Fault::kIoError, 0},
    {"disk full from then on", Fault::kDiskFull, 0, true},
};

constexpr unsigned kCountedOps = kOpWrite | kOpTruncate | kOpLink | kOpSync;

// A format, and for *.MSG whether files without a name are refused.
struct FaultBase {
  BaseFormat format;
  bool named_new_files = false;
  operator BaseFormat() const { return format; }
  std::string Label() const {
    return std::string(FormatName(format)) + (named_new_files ? "_named" : "");
  }
};

void PrintTo(const FaultBase& base, std::ostream* os) { *os << base.Label(); }

// What the undisturbed run did.
struct CleanRun {
  BaseSnapshot before;
  BaseSnapshot after;
  RunOutcome outcome;
  std::vector<MessageView> replies;  // in the order they were written
  uint64_t points = 0;
};

class FaultInjectionTest : public RobustnessTest, public ::testing::WithParamInterface<FaultBase> {
 protected:
  // A fresh copy of the starting base and its configuration under `dir`.
  BaseLocation Prepare(const std::string& dir, std::string& config) {
    BaseLocation where = PutStartingBase(GetParam(), dir);
    config = WriteAnswerConfig(dir, where);
    return where;
  }

  // The real file hooks, and for the named variant a hook before them that
  // refuses files without a name, as a file system without them does.
  void InstallHooks() {
    InstallFileHooks();
    if (!GetParam().named_new_files) return;
    auto real = OpenFileHook;
    OpenFileHook = [real](const std::string& name, uint32_t mode) -> std::unique_ptr<FileObject> {
      if ((mode & DiskFile::kUnnamed) != 0) return DiskFile::OpenFailed(name, mode, EOPNOTSUPP);
      return real(name, mode);
    };
  }

  CleanRun MakeCleanRun() {
    CleanRun clean;
    TempDir dir;
    std::string config;
    const BaseLocation where = Prepare(dir.path(), config);
    OfferSeed(where, "fault_start_" + GetParam().Label());
    clean.before = ReadBack(where);
    {
      InstallHooks();
      FaultInjector injector(kCountedOps);
      clean.outcome = RunInProcess(config);
      clean.points = injector.Count();
    }
    clean.after = ReadBack(where);
    clean.replies = AddedMessages(clean.before, clean.after);
    OfferSeed(where, "fault_answered_" + GetParam().Label());
    return clean;
  }

  // The problems with a base after a run whose console said `console`; an
  // empty list when everything holds.
  std::vector<std::string> Check(const CleanRun& clean, const BaseSnapshot& now,
                                 const std::string& console) {
    std::vector<std::string> problems;
    if (!now.opened) {
      problems.push_back("the base no longer opens, rc=" + std::to_string(now.open_status));
      return problems;
    }
    for (const auto& [n, was] : clean.before.messages) {
      auto it = now.messages.find(n);
      if (it == now.messages.end()) {
        auto failed = now.failures.find(n);
        problems.push_back("stored message " + std::to_string(n) +
                           (failed != now.failures.end()
                                ? " no longer opens, rc=" + std::to_string(failed->second)
                                : " is gone"));
        continue;
      }
      const MessageView& m = it->second;
      const MessageView& marked = clean.after.messages.at(n);
      if (!m.SameHeaderBesidesCrash(was) || (m.text != was.text && m.text != marked.text)) {
        problems.push_back("stored message " + std::to_string(n) + " changed: " + Describe(m) +
                           "; it was " + Describe(was));
      }
    }
    // Every reply not reported as failed, against the clean run's reply
    // to the same message.
    const std::vector<ReplyReport> reports = ReplyReports(console);
    const std::vector<MessageView> added = AddedMessages(clean.before, now);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      // A failure that names a number the base held before is a mark's: the
      // reply itself was written and is checked.
      if (reports[i].failed && clean.before.messages.count(reports[i].failed_number) == 0) {
        continue;
      }
      if (i >= clean.replies.size()) {
        problems.push_back("reply " + std::to_string(i + 1) + " has no counterpart");
        continue;
      }
      const MessageView& want = clean.replies[i];
      bool found = false;
      for (const MessageView& m : added) {
        if (m.ReplyLine() == want.ReplyLine() && m == want) found = true;
      }
      if (!found) {
        std::string seen;
        for (const MessageView& m : added) {
          if (m.ReplyLine() == want.ReplyLine()) seen += " [" + Describe(m) + "]";
        }
        problems.push_back("reply " + std::to_string(i + 1) + " to \"" + reports[i].sender +
                           "\" was not reported as failed but does not read back whole;"
                           " want " + Describe(want) + "; found:" +
                           (seen.empty() ? std::string(" nothing") : seen));
      }
    }
    return problems;
  }

  // The clean run's original of reply i: the stored message whose MSGID its
  // REPLY line names; -1 when none does.
  static int32_t OriginalOf(const CleanRun& clean, std::size_t i) {
    const std::string reply = clean.replies[i].ReplyLine();
    const std::string msgid = "\x01MSGID: " + reply.substr(std::string("\x01REPLY: ").size());
    for (const auto& [n, m] : clean.before.messages) {
      if (m.text.find(msgid + "\r") != std::string::npos) return n;
    }
    return -1;
  }

  // Right after a faulty run: a reply reported as not written leaves its
  // message unmarked, and the exit code says so; so does a mark or a barrier
  // that failed.
  std::vector<std::string> CheckFailedReplies(const CleanRun& clean, const BaseSnapshot& now,
                                              const RunOutcome& outcome) {
    std::vector<std::string> problems;
    bool reply_failed = false;
    const bool write_failed =
        outcome.console.find("Unable to write message ") != std::string::npos ||
        outcome.console.find("Unable to write base ") != std::string::npos ||
        outcome.console.find("Unable to sync base ") != std::string::npos;
    if (write_failed && outcome.exit_code != kExitNotAllAnswered) {
      problems.push_back("a write failed and was reported, yet the run ended with " +
                         std::to_string(outcome.exit_code));
    }
    const std::vector<ReplyReport> reports = ReplyReports(outcome.console);
    for (std::size_t i = 0; i < reports.size() && i < clean.replies.size(); ++i) {
      // A number the base held before names the original: only its mark
      // failed, the reply is in the base.
      if (!reports[i].failed || clean.before.messages.count(reports[i].failed_number) != 0) {
        continue;
      }
      reply_failed = true;
      const int32_t n = OriginalOf(clean, i);
      auto it = now.messages.find(n);
      if (it != now.messages.end() && it->second.crash()) {
        problems.push_back("message " + std::to_string(n) +
                           " is marked although its reply was not written");
      }
    }
    if (reply_failed && outcome.exit_code != kExitNotAllAnswered) {
      problems.push_back("a reply was not written, yet the run ended with " +
                         std::to_string(outcome.exit_code));
    }
    return problems;
  }

  // After the undisturbed run that follows: every message the clean run
  // answered is marked and has exactly one reply.
  std::vector<std::string> CheckAnsweredOnce(const CleanRun& clean, const BaseSnapshot& later) {
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < clean.replies.size(); ++i) {
      const MessageView& want = clean.replies[i];
      int copies = 0;
      for (const auto& [n, m] : later.messages) {
        if (clean.before.messages.count(n) == 0 && m.from == want.from &&
            m.ReplyLine() == want.ReplyLine()) {
          ++copies;
        }
      }
      const int32_t original = OriginalOf(clean, i);
      if (copies != 1) {
        problems.push_back("message " + std::to_string(original) + " has " +
                           std::to_string(copies) + " replies");
      }
      auto it = later.messages.find(original);
      if (it == later.messages.end() || !it->second.crash()) {
        problems.push_back("message " + std::to_string(original) + " is not marked");
      }
    }
    return problems;
  }
};

TEST_P(FaultInjectionTest, NoFailingWriteLosesAStoredMessageOrAReportedReply) {
  const CleanRun clean = MakeCleanRun();
  ASSERT_TRUE(clean.before.opened);
  ASSERT_EQ(clean.outcome.exit_code, kExitOk) << clean.outcome.console;
  ASSERT_TRUE(clean.before.failures.empty());
  ASSERT_GE(clean.before.messages.size(), 5u);
  // Three replies, none failed, each to the right sender.
  const std::vector<ReplyReport> clean_reports = ReplyReports(clean.outcome.console);
  ASSERT_EQ(clean_reports.size(), 3u) << clean.outcome.console;
  ASSERT_EQ(clean.replies.size(), 3u);
  for (std::size_t i = 0; i < clean_reports.size(); ++i) {
    ASSERT_FALSE(clean_reports[i].failed);
    ASSERT_EQ(clean.replies[i].to, clean_reports[i].sender);
  }
  ASSERT_GT(clean.points, 0u);

  int cases = 0;
  int passed = 0;
  std::ostringstream failures;
  for (uint64_t k = 1; k <= clean.points; ++k) {
    for (const FaultKind& kind : kFaultKinds) {
      ++cases;
      TempDir dir;
      std::string config;
      const BaseLocation where = Prepare(dir.path(), config);
      RunOutcome outcome;
      bool fired = false;
      std::string fired_name;
      {
        InstallHooks();
        FaultInjector injector(kCountedOps);
        if (kind.stays) {
          injector.FailFrom(k, kind.fault, kind.bytes_written);
        } else {
          injector.FailAt(k, kind.fault, kind.bytes_written);
        }
        outcome = RunInProcess(config);
        fired = injector.Fired();
        fired_name = injector.FiredName();
      }
      std::vector<std::string> problems;
      if (!DocumentedExitCode(outcome.exit_code)) {
        problems.push_back("exit code " + std::to_string(outcome.exit_code));
      }
      if (!fired) problems.push_back("the fault never happened");
      const BaseSnapshot now = ReadBack(where);
      for (const std::string& p : Check(clean, now, outcome.console)) problems.push_back(p);
      for (const std::string& p : CheckFailedReplies(clean, now, outcome)) problems.push_back(p);

      // An undisturbed run afterwards must work and keep all of it.
      InstallHooks();
      const RunOutcome next = RunInProcess(config);
      if (next.exit_code != kExitOk) {
        problems.push_back("the next run ended with " + std::to_string(next.exit_code));
      }
      if (next.console.find("Unable to write message") != std::string::npos) {
        problems.push_back("the next run could not write a reply");
      }
      const BaseSnapshot later = ReadBack(where);
      for (const std::string& p : Check(clean, later, outcome.console)) {
        problems.push_back("after the next run: " + p);
      }
      for (const std::string& p : CheckAnsweredOnce(clean, later)) {
        problems.push_back("after the next run: " + p);
      }
      for (const auto& [n, rc] : later.failures) {
        if (clean.before.messages.count(n) == 0) continue;  // leftovers of a failed reply
        problems.push_back("after the next run message " + std::to_string(n) +
                           " fails to open, rc=" + std::to_string(rc));
      }

      if (problems.empty()) {
        ++passed;
      } else {
        failures << "write " << k << " of " << clean.points << " failing as " << kind.name
                 << " (in " << fired_name << "), exit " << outcome.exit_code << ":\n";
        for (const std::string& p : problems) failures << "    " << p << "\n";
        if (std::getenv("TOLKAR_FAULT_EXPLAIN") != nullptr) {
          failures << "  console of the faulty run:\n" << outcome.console
                   << "\n  console of the next run:\n" << next.console << "\n";
        }
      }
    }
  }
  std::cout << "[ figures  ] " << GetParam().Label() << ": " << clean.points
            << " fault points (writes, truncations, publications and syncs), " << cases
            << " faulty runs, " << passed << " passed\n";
  RecordProperty("fault_points", static_cast<int>(clean.points));
  RecordProperty("faulty_runs", cases);
  RecordProperty("passed", passed);
  EXPECT_EQ(passed, cases) << failures.str();
}

// The last write of a JAM run is its base header, at the close: one that
// fails is told ("Unable to write base ...") and ends the run with 1, and
// the next run finds nothing left to do but to write the header.
TEST_F(RobustnessTest, AJamBaseHeaderThatCannotBeWrittenAtTheCloseIsReported) {
  TempDir counting_dir;
  std::string config = WriteAnswerConfig(counting_dir.path(),
                                         PutStartingBase(BaseFormat::kJam, counting_dir.path()));
  uint64_t writes = 0;
  {
    InstallFileHooks();
    FaultInjector injector(kOpWrite);
    ASSERT_EQ(RunInProcess(config).exit_code, kExitOk);
    writes = injector.Count();
  }
  ASSERT_GT(writes, 0u);
  TempDir dir;
  const BaseLocation where = PutStartingBase(BaseFormat::kJam, dir.path());
  config = WriteAnswerConfig(dir.path(), where);
  RunOutcome outcome;
  std::string fired_name;
  {
    InstallFileHooks();
    FaultInjector injector(kOpWrite);
    injector.FailAt(writes, Fault::kDiskFull);
    outcome = RunInProcess(config);
    ASSERT_TRUE(injector.Fired());
    fired_name = injector.FiredName();
  }
  EXPECT_TRUE(EqualNoCase(fired_name.substr(fired_name.size() - 4), ".jhr")) << fired_name;
  EXPECT_EQ(outcome.exit_code, kExitNotAllAnswered) << outcome.console;
  EXPECT_NE(outcome.console.find("\r\nUnable to write base J"), std::string::npos)
      << outcome.console;
  EXPECT_EQ(outcome.console.find("Unable to write message"), std::string::npos)
      << outcome.console;

  InstallFileHooks();
  const RunOutcome next = RunInProcess(config);
  EXPECT_EQ(next.exit_code, kExitOk) << next.console;
  EXPECT_NE(next.console.find("There is no messages to answer on."), std::string::npos)
      << next.console;
  // The counts went out with each reply: nothing disagrees.
  EXPECT_EQ(next.console.find("Notice on base"), std::string::npos) << next.console;
  const BaseSnapshot later = ReadBack(where);
  EXPECT_TRUE(later.opened);
  EXPECT_TRUE(later.failures.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FaultInjectionTest,
    ::testing::Values(FaultBase{BaseFormat::kMsg}, FaultBase{BaseFormat::kMsg, true},
                      FaultBase{BaseFormat::kSquish}, FaultBase{BaseFormat::kJam}),
    [](const ::testing::TestParamInfo<FaultBase>& info) { return info.param.Label(); });

}  // namespace
}  // namespace tolkar::test
