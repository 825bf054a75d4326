// Every format locks its base from Open to Close the way the other programs
// on the system lock it, waits for a lock another process holds, and gives
// up with its own status when the lock stays taken.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "msgbase/factory.h"
#include "msgbase/jam/jam_message_base.h"
#include "msgbase/msg/fido_message_base.h"
#include "msgbase/squish/squish_message_base.h"
#include "support/file_hooks.h"
#include "support/file_lock.h"
#include "testutil/peer_lock.h"
#include "testutil/run_program.h"
#include "testutil/squish_layout.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::PeerCanLock;
using test::PeerLock;
using test::PeerLockKind;
using test::TempDir;

// Runs each of its three tests once per row of kFormats, so Squish, JAM and MSG bases are held to
// the same locking rules. A test builds a throwaway base through the row's make function, then
// plays the other program with PeerLock or PeerCanLock on the row's lock_file while OpenBase and
// CloseBase work on the same base. How long OpenBase waits is set for the whole process through
// SetLockWaitLimit, so the tests that face a held lock set it before opening.
struct FormatCase {
  const char* name;
  // Builds a base with one message under `dir`; the result is the base
  // specifier.
  std::string (*make)(const TempDir& dir);
  // For the msg row this is the mail directory itself, not a file in it, which is why the kind of
  // lock travels with the path.
  const char* lock_file;  // what the peers lock, relative to dir
  PeerLockKind kind;
  int32_t locked_status;
};

std::string MakeSquish(const TempDir& dir) {
  test::SquishFixture f;
  test::SqFixtureMessage m;
  m.body = "Hello\r";
  f.AddMessage(m);
  f.Finish();
  f.Write(dir.Sub("area"));
  return "S" + dir.Sub("area");
}

// Works on a copy, so that opening and locking leave the shared test data alone. The specifier
// stops at jam/robot, while the peers lock jam/robot.jhr.
std::string MakeJam(const TempDir& dir) {
  test::CopyTree(test::TestDataDir() + "/jam/crashmail", dir.Sub("jam"));
  return "J" + dir.Sub("jam/robot");
}

std::string MakeMsg(const TempDir& dir) {
  test::CopyTree(test::TestDataDir() + "/msg/crashmail", dir.Sub("mail"));
  return "F" + dir.Sub("mail");
}

const FormatCase kFormats[] = {
    {"squish", MakeSquish, "area.SQD", PeerLockKind::kFirstByte, SquishErrLocked},
    {"jam", MakeJam, "jam/robot.jhr", PeerLockKind::kFirstByte, JamErrLocked},
    {"msg", MakeMsg, "mail", PeerLockKind::kDirectory, MsgErrLocked},
};

class BaseLockTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  void SetUp() override { InstallFileHooks(); }
  void TearDown() override {
    // The limit outlives the test object; without this, the 200 milliseconds of one test would
    // carry over into the next.
    SetLockWaitLimit(std::chrono::seconds(60));
    UninstallFileHooks();
  }
};

TEST_P(BaseLockTest, OpenBaseHoldsThePeersLockUntilClosed) {
  const FormatCase& c = GetParam();
  TempDir dir;
  const std::string specifier = c.make(dir);
  const std::string lock_file = dir.Sub(c.lock_file);
  // Shows that the lock is free beforehand, so the refusal after OpenBase can only come from the
  // open base.
  ASSERT_TRUE(PeerCanLock(lock_file, c.kind));
  std::unique_ptr<MessageBase> base;
  ASSERT_TRUE(OpenBase(base, specifier));
  EXPECT_FALSE(PeerCanLock(lock_file, c.kind));
  // The walk still works under the lock.
  base->SeekFrom(1);
  ASSERT_TRUE(base->SeekFound());
  EXPECT_TRUE(base->OpenMessage());
  base->CloseMessage();
  CloseBase(base);
  EXPECT_TRUE(PeerCanLock(lock_file, c.kind));
}

TEST_P(BaseLockTest, BaseLockedForTheWholeWaitDoesNotOpen) {
  const FormatCase& c = GetParam();
  TempDir dir;
  const std::string specifier = c.make(dir);
  PeerLock peer(dir.Sub(c.lock_file), c.kind);
  ASSERT_TRUE(peer.Held());
  SetLockWaitLimit(std::chrono::milliseconds(200));
  std::unique_ptr<MessageBase> base;
  EXPECT_FALSE(OpenBase(base, specifier));
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(LastOpenStatus, c.locked_status);
  peer.Release();
  // The same specifier opens once the peer has let go, so the failed attempt left nothing behind
  // that blocks a later one.
  EXPECT_TRUE(OpenBase(base, specifier));
  CloseBase(base);
}

TEST_P(BaseLockTest, OpenWaitsForThePeerToLetGo) {
  const FormatCase& c = GetParam();
  TempDir dir;
  const std::string specifier = c.make(dir);
  PeerLock peer(dir.Sub(c.lock_file), c.kind);
  ASSERT_TRUE(peer.Held());
  SetLockWaitLimit(std::chrono::seconds(30));
  // Lets go after 300 milliseconds, far inside the 30 second limit, so an OpenBase that gave up at
  // once would fail here. The thread uses peer by reference and has to be joined before peer goes
  // out of scope.
  std::thread releaser([&peer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer.Release();
  });
  std::unique_ptr<MessageBase> base;
  const bool opened = OpenBase(base, specifier);
  releaser.join();
  EXPECT_TRUE(opened) << std::hex << LastOpenStatus;
  CloseBase(base);
}

INSTANTIATE_TEST_SUITE_P(Formats, BaseLockTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolkar
