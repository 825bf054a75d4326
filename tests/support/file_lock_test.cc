/*
 * Exercises locks on a file's first byte and on a directory, against a second attempt in this
 * process and against a peer that holds or tries the same lock. The fixture gives each test a
 * fresh directory with one file and one subdirectory. Both the immediate and the waiting form
 * report through a returned pointer and an error code, and the tests check the two together.
 */
#include "support/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "support/file_hooks.h"
#include "testutil/peer_lock.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::PeerCanLock;
using test::PeerLock;
using test::PeerLockKind;
using test::TempDir;
using test::WriteFileText;

// The error number for a lock held elsewhere depends on the system call: fcntl may report EACCES
// or EAGAIN, flock reports EWOULDBLOCK.
bool IsContention(int e) { return e == EAGAIN || e == EACCES || e == EWOULDBLOCK; }

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    WriteFileText(dir_.Sub("area.sqd"), std::string(256, '\0'));
    ASSERT_EQ(mkdir(dir_.Sub("netmail").c_str(), 0777), 0);
  }
  void TearDown() override {
    // The wait limit is set by a free function and so outlives the test that shortened it; it is
    // put back here so that a later test does not inherit 250 milliseconds.
    SetLockWaitLimit(std::chrono::seconds(60));
    UninstallFileHooks();
  }
  TempDir dir_;
};

struct LockCase {
  const char* name;
  const char* lock_as;  // the spelling passed to the lock (case-free lookup)
  LockTarget target;
  PeerLockKind peer;
};

const LockCase kLockCases[] = {
    {"area.sqd", "AREA.SQD", LockTarget::kFirstByte, PeerLockKind::kFirstByte},
    {"netmail", "NetMail", LockTarget::kDirectory, PeerLockKind::kDirectory},
};

// The lock keeps the peers out while it is held, and only then.
TEST_F(FileLockTest, HeldLockKeepsAnotherProcessOutUntilReleased) {
  for (const LockCase& c : kLockCases) {
    SCOPED_TRACE(c.name);
    // Starts at a value that is not success, so the check for 0 shows that the call itself stored
    // it.
    int error = -1;
    std::unique_ptr<FileLock> lock = TryLockFile(dir_.Sub(c.lock_as), c.target, error);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(PeerCanLock(dir_.Sub(c.name), c.peer));
    // A second lock in this same process is refused as well, so two bases
    // opened on one area in one process cannot both write.
    EXPECT_EQ(TryLockFile(dir_.Sub(c.name), c.target, error), nullptr);
    EXPECT_TRUE(IsContention(error)) << error;
    lock.reset();
    EXPECT_TRUE(PeerCanLock(dir_.Sub(c.name), c.peer));
  }
}

TEST_F(FileLockTest, LockOfAnotherProcessIsNotTaken) {
  for (const LockCase& c : kLockCases) {
    SCOPED_TRACE(c.name);
    PeerLock peer(dir_.Sub(c.name), c.peer);
    ASSERT_TRUE(peer.Held());
    int error = 0;
    EXPECT_EQ(TryLockFile(dir_.Sub(c.name), c.target, error), nullptr);
    EXPECT_TRUE(IsContention(error)) << error;
    peer.Release();
    // The returned lock is a temporary that is destroyed at the end of this statement, so nothing
    // stays held for the next row.
    EXPECT_NE(TryLockFile(dir_.Sub(c.name), c.target, error), nullptr);
  }
}

TEST_F(FileLockTest, MissingFileIsNoLockAndCreatesNothing) {
  int error = 0;
  EXPECT_EQ(TryLockFile(dir_.Sub("none.sqd"), LockTarget::kFirstByte, error), nullptr);
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(test::FileExists(dir_.Sub("none.sqd")));
  EXPECT_EQ(TryLockFile(dir_.Sub("area.sqd"), LockTarget::kDirectory, error), nullptr);
  EXPECT_EQ(error, ENOTDIR);
}

TEST_F(FileLockTest, WaitingTakesTheLockOnceThePeerLetsGo) {
  PeerLock peer(dir_.Sub("area.sqd"), PeerLockKind::kFirstByte);
  ASSERT_TRUE(peer.Held());
  // Far longer than the 300 milliseconds the peer keeps its lock, so a slow machine does not turn
  // the wait into a timeout.
  SetLockWaitLimit(std::chrono::seconds(30));
  std::thread releaser([&peer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer.Release();
  });
  int error = -1;
  std::unique_ptr<FileLock> lock = LockWaiting(dir_.Sub("area.sqd"), LockTarget::kFirstByte, error);
  // Joined before any expectation: the thread uses peer by reference, and destroying a thread that
  // is still joinable would end the program.
  releaser.join();
  EXPECT_NE(lock, nullptr);
  EXPECT_EQ(error, 0);
}

TEST_F(FileLockTest, WaitingGivesUpAfterTheLimit) {
  PeerLock peer(dir_.Sub("netmail"), PeerLockKind::kDirectory);
  ASSERT_TRUE(peer.Held());
  SetLockWaitLimit(std::chrono::milliseconds(250));
  int error = 0;
  EXPECT_EQ(LockWaiting(dir_.Sub("netmail"), LockTarget::kDirectory, error), nullptr);
  EXPECT_TRUE(IsContention(error)) << error;
  // A failure that waiting cannot mend ends the attempt at once.
  SetLockWaitLimit(std::chrono::seconds(60));
  // With a limit of 60 seconds, a wait that retried on ENOENT would show up as a test that hangs
  // for a minute.
  EXPECT_EQ(LockWaiting(dir_.Sub("gone.sqd"), LockTarget::kFirstByte, error), nullptr);
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace tolkar
