// A Squish base on a disk that fills up during a run: for every write of a
// clean run, the run is repeated with the disk full from that write on (a
// full disk's failure stays on the file until it is cleared). The messages
// the base holds are all intact, so none of them may be reported as not
// opened ("Unable to open message"), however many writes failed before;
// the failed writes are the run's own to report. Afterwards every stored
// message reads back as it was or marked, and the next run, on a disk with
// room again, ends normally without a failure line.
//
// The base is the robustness starting base, once as it is and once after
// another program deleted two of its messages (blank index records at its
// end, the frames in the free chain).

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "robustness/robustness_fixture.h"
#include "testutil/fault_injection.h"

namespace tolkar::test {
namespace {

constexpr unsigned kCountedOps = kOpWrite | kOpTruncate | kOpLink;

struct Shape {
  const char* name;
  std::function<SquishFixture()> make;
};

const Shape kShapes[] = {
    {"as tossed", [] { return CrashmailLikeSquish(); }},
    {"after deletes by another program",
     [] {
       SquishFixture fx = CrashmailLikeSquish();
       fx.DeleteAsPeer(2);  // Mary's message to All
       fx.DeleteAsPeer(3);  // Peter's, without MSGID
       return fx;
     }},
};

class SquishFullDiskTest : public RobustnessTest {};

TEST_F(SquishFullDiskTest, NoIntactMessageIsReportedUnreadable) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const SquishFixture fx = shape.make();
    uint64_t writes = 0;
    BaseSnapshot before;
    {
      TempDir dir;
      const BaseLocation where = PutStartingBase(BaseFormat::kSquish, dir.path(), fx);
      const std::string config = WriteAnswerConfig(dir.path(), where);
      before = ReadBack(where);
      InstallFileHooks();
      FaultInjector counter(kCountedOps);
      const RunOutcome clean = RunInProcess(config);
      ASSERT_EQ(clean.exit_code, kExitOk) << clean.console;
      writes = counter.Count();
    }
    ASSERT_GT(writes, 0u);
    ASSERT_TRUE(before.failures.empty());
    std::ostringstream problems;
    for (uint64_t k = 1; k <= writes; ++k) {
      TempDir dir;
      const BaseLocation where = PutStartingBase(BaseFormat::kSquish, dir.path(), fx);
      const std::string config = WriteAnswerConfig(dir.path(), where);
      RunOutcome full;
      {
        InstallFileHooks();
        FaultInjector injector(kCountedOps);
        injector.FailFrom(k, Fault::kDiskFull);
        full = RunInProcess(config);
      }
      if (full.console.find("Unable to open message") != std::string::npos) {
        problems << "disk full from write " << k << ": an intact message reported unreadable:\n"
                 << full.console << "\n";
      }
      const BaseSnapshot now = ReadBack(where);
      for (const auto& [n, was] : before.messages) {
        auto it = now.messages.find(n);
        if (it == now.messages.end()) {
          problems << "disk full from write " << k << ": message " << n << " no longer reads\n";
        } else if (!it->second.SameHeaderBesidesCrash(was) || it->second.text != was.text) {
          problems << "disk full from write " << k << ": message " << n << " changed\n";
        }
      }
      InstallFileHooks();
      const RunOutcome next = RunInProcess(config);
      if (next.exit_code != kExitOk || next.console.find("Unable to") != std::string::npos) {
        problems << "disk full from write " << k << ": the next run:\n" << next.console << "\n";
      }
    }
    EXPECT_EQ(problems.str(), "");
  }
}

}  // namespace
}  // namespace tolkar::test
