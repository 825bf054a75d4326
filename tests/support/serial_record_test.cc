#include "support/serial_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/date_time.h"
#include "support/file_hooks.h"
#include "support/file_lock.h"
#include "testutil/fault_injection.h"
#include "testutil/peer_lock.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::FaultInjector;
using test::FileExists;
using test::ListDir;
using test::OpenFailure;
using test::PeerLock;
using test::PeerLockKind;
using test::ReadFileText;
using test::TempDir;
using test::WriteFileText;

// What the record file holds for a serial: eight lower-case hex digits and
// a LF.
std::string RecordText(uint32_t serial) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x\n", serial);
  return buf;
}

uint32_t SerialValue(const std::string& hex) {
  return static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
}

class SerialRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFileHooks(); }
  void TearDown() override {
    SetLockWaitLimit(std::chrono::seconds(60));
    UninstallFileHooks();
  }

  // Takes `count` serials from the record at `file`; the problem phrase
  // goes to problem_.
  bool Take(const std::string& file, uint32_t floor, uint32_t count, uint32_t& first,
            SerialRecordMode mode = SerialRecordMode::kAdvance) {
    SerialRecord record(file, mode);
    return record.Take(floor, count, first, problem_);
  }

  TempDir dir_;
  std::string problem_;
};

// The first run makes the record, and the directories it lies in.
TEST_F(SerialRecordTest, FreshRecordInAMissingDirectoryIsMadeWithIt) {
  const std::string file = dir_.Sub("state/tolkar/serials");
  uint32_t first = 0;
  ASSERT_TRUE(Take(file, 0x1000, 3, first)) << problem_;
  EXPECT_EQ(problem_, "");
  EXPECT_EQ(first, 0x1000u);
  EXPECT_EQ(ReadFileText(file), RecordText(0x1002));
  // Nothing but the record and its lock file; the temporary is gone.
  EXPECT_EQ(ListDir(dir_.Sub("state/tolkar")),
            (std::vector<std::string>{"serials", "serials.lock"}));
}

// A later take starts above the recorded serial, or at the floor when the
// floor (the clock) is above it.
TEST_F(SerialRecordTest, TakesStartAboveTheRecordedSerialOrAtTheFloor) {
  const std::string file = dir_.Sub("serials");
  const struct {
    uint32_t recorded, floor, count, first;
  } cases[] = {
      {0x1000, 0x10, 1, 0x1001},
      {0x1000, 0x1000, 2, 0x1001},
      {0x1000, 0x2000, 2, 0x2000},
      {0xfffffffd, 0x10, 2, 0xfffffffe},  // just fits below ffffffff
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    WriteFileText(file, RecordText(c.recorded));
    uint32_t first = 0;
    ASSERT_TRUE(Take(file, c.floor, c.count, first)) << problem_;
    EXPECT_EQ(problem_, "");
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(ReadFileText(file), RecordText(c.first + c.count - 1));
  }
}

// Two users of one record (two runs) get ranges that do not overlap.
TEST_F(SerialRecordTest, InterleavedTakesNeverOverlap) {
  const std::string file = dir_.Sub("serials");
  SerialRecord a(file, SerialRecordMode::kAdvance);
  SerialRecord b(file, SerialRecordMode::kAdvance);
  std::set<uint32_t> seen;
  for (int round = 0; round < 5; ++round) {
    for (SerialRecord* r : {&a, &b}) {
      uint32_t count = 3;
      uint32_t first = 0;
      ASSERT_TRUE(r->Take(0x500, count, first, problem_)) << problem_;
      for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE(seen.insert(first + i).second);
    }
  }
  EXPECT_EQ(seen.size(), 30u);
}

// Bytes that are not a serial: the take starts at the floor, says so, and
// the record is written anew. Accepted forms are read as they are.
TEST_F(SerialRecordTest, AnythingButASerialIsReportedAndWrittenAnew) {
  const std::string file = dir_.Sub("serials");
  const struct {
    const char* name;
    std::string bytes;
    std::optional<uint32_t> read;  // the serial it holds, when it holds one
  } cases[] = {
      {"empty", "", std::nullopt},
      {"words", "hello world\n", std::nullopt},
      {"seven digits", "0000100\n", std::nullopt},
      {"nine digits", "000010000\n", std::nullopt},
      {"not hex", "0000100g\n", std::nullopt},
      {"trailing text", "00001000 x\n", std::nullopt},
      {"two lines", "00001000\n00002000\n", std::nullopt},
      {"NUL bytes", std::string("\0\0\0\0\0\0\0\0\n", 9), std::nullopt},
      {"larger than a record", std::string(4096, '7'), std::nullopt},
      // Taking more would wrap around to 00000000.
      {"at the very end", "ffffffff\n", std::nullopt},
      {"too near the end for two", "fffffffe\n", std::nullopt},
      {"no line end", "00001000", 0x1000},
      {"CR LF", "00001000\r\n", 0x1000},
      {"upper case", "0000ABCD\n", 0xabcd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(file, c.bytes);
    uint32_t first = 0;
    ASSERT_TRUE(Take(file, 0x10, 2, first)) << problem_;
    if (c.read) {
      EXPECT_EQ(problem_, "");
      EXPECT_EQ(first, *c.read + 1);
    } else {
      EXPECT_EQ(problem_, "the serial record " + file + " held no serial; it is written anew");
      EXPECT_EQ(first, 0x10u);
    }
    EXPECT_EQ(ReadFileText(file), RecordText(first + 1));
  }
}

// A record that cannot be written stays as it was, with no temporary left
// beside it; the take says so and still starts above what it read.
TEST_F(SerialRecordTest, RecordThatCannotBeWrittenIsLeftAsItWas) {
  const std::string file = dir_.Sub("serials");
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  std::optional<FaultInjector> injector;
  const Case cases[] = {
      {"temporary cannot be made",
       [&] {
         injector.emplace();
         injector->FailOpens("*/SERIALS.NEW", OpenFailure::kCreatesOnly);
       }},
      {"disk full",
       [&] {
         injector.emplace(test::kOpWrite);
         injector->FailAt(1, test::Fault::kDiskFull);
       }},
      {"rename refused",
       [] { RenameFileHook = [](const std::string&, const std::string&) { return EROFS; }; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFileHooks();
    WriteFileText(file, RecordText(0x1000));
    c.arrange();
    uint32_t first = 0;
    EXPECT_FALSE(Take(file, 0x10, 2, first));
    injector.reset();
    InstallFileHooks();
    EXPECT_EQ(problem_.rfind("unable to write the serial record " + file + ", rc=#", 0), 0u)
        << problem_;
    EXPECT_NE(problem_.find(": the serials of this run are not recorded"), std::string::npos);
    EXPECT_EQ(first, 0x1001u);
    EXPECT_EQ(ReadFileText(file), RecordText(0x1000));
    EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"serials", "serials.lock"}));
  }
}

// What stands where the record, its directory or its lock should be makes
// the take fail without writing anything.
TEST_F(SerialRecordTest, RecordThatCannotBeReadOrLockedIsNotWritten) {
  // A directory where the record should be: it cannot be read.
  ASSERT_EQ(mkdir(dir_.Sub("serials").c_str(), 0777), 0);
  uint32_t first = 0;
  EXPECT_FALSE(Take(dir_.Sub("serials"), 0x10, 1, first));
  EXPECT_EQ(problem_, "unable to read the serial record " + dir_.Sub("serials") +
                          ", rc=#00000015: the serials of this run are not recorded");
  EXPECT_FALSE(FileExists(dir_.Sub("serials.new")));

  // A file where its directory should be: the lock file cannot be made.
  WriteFileText(dir_.Sub("plain"), "x");
  EXPECT_FALSE(Take(dir_.Sub("plain/serials"), 0x10, 1, first));
  EXPECT_EQ(problem_, "unable to lock the serial record " + dir_.Sub("plain/serials") +
                          ", rc=#00000014: the serials of this run are not recorded");

  // The lock held by another process for longer than the wait.
  const std::string file = dir_.Sub("held/serials");
  ASSERT_TRUE(Take(file, 0x10, 1, first)) << problem_;
  PeerLock peer(file + ".lock", PeerLockKind::kFirstByte);
  ASSERT_TRUE(peer.Held());
  SetLockWaitLimit(std::chrono::milliseconds(0));
  EXPECT_FALSE(Take(file, 0x10, 1, first));
  EXPECT_EQ(problem_.rfind("unable to lock the serial record " + file, 0), 0u) << problem_;
  EXPECT_EQ(ReadFileText(file), RecordText(0x10));
}

// A temporary left by a run stopped between writing and renaming is
// replaced, not followed: the take works and leaves none behind.
TEST_F(SerialRecordTest, TemporaryLeftByAStoppedRunIsReplaced) {
  const std::string file = dir_.Sub("serials");
  WriteFileText(file, RecordText(0x1000));
  WriteFileText(dir_.Sub("serials.new"), "0000");
  uint32_t first = 0;
  ASSERT_TRUE(Take(file, 0x10, 1, first)) << problem_;
  EXPECT_EQ(first, 0x1001u);
  EXPECT_EQ(ReadFileText(file), RecordText(0x1001));
  EXPECT_FALSE(FileExists(dir_.Sub("serials.new")));
}

// Read-only, a take reads the record and nothing else: no directory, lock
// file or temporary is made and the record keeps its bytes.
TEST_F(SerialRecordTest, ReadOnlyTakesWriteNothing) {
  uint32_t first = 0;
  ASSERT_TRUE(Take(dir_.Sub("state/serials"), 0x10, 5, first, SerialRecordMode::kReadOnly));
  EXPECT_EQ(first, 0x10u);
  EXPECT_TRUE(ListDir(dir_.path()).empty());

  WriteFileText(dir_.Sub("serials"), RecordText(0x1000));
  ASSERT_TRUE(Take(dir_.Sub("serials"), 0x10, 5, first, SerialRecordMode::kReadOnly));
  EXPECT_EQ(first, 0x1001u);
  EXPECT_EQ(ReadFileText(dir_.Sub("serials")), RecordText(0x1000));
  EXPECT_EQ(ListDir(dir_.path()), std::vector<std::string>{"serials"});
}

// ------------------------------------------------- the run's serials

// 7 March 1999 09:05:03, as the clock of every case.
constexpr uint32_t kClock = 0x36e2413f;

class RecordedSerialsTest : public SerialRecordTest {
 protected:
  void SetUp() override {
    SerialRecordTest::SetUp();
    ResetMsgSerial();
    SetClock(kClock);
  }
  void TearDown() override {
    ResetMsgSerial();
    SetClockSource({});
    SerialRecordTest::TearDown();
  }

  void SetClock(uint32_t seconds) {
    MsgDateTime t;
    UnixToDateTime(seconds, t);
    SetClockSource([t] { return t; });
  }

  // Starts a "run" on the record `file_`, as the driver does: the serials
  // of the base noted first, then `count` serials reserved.
  void StartRun(uint32_t count, const std::vector<uint32_t>& in_base = {},
                SerialRecordMode mode = SerialRecordMode::kAdvance) {
    ResetMsgSerial();
    for (uint32_t s : in_base) NoteMsgSerialInUse(s);
    UseSerialRecord(std::make_unique<SerialRecord>(file_, mode),
                    [this](const std::string& p) { reports_.push_back(p); });
    ReserveMsgSerials(count);
  }

  std::vector<uint32_t> Serials(int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(SerialValue(NewMsgSerial()));
    return out;
  }

  // A record left by earlier runs.
  void PutRecord(uint32_t serial) {
    std::filesystem::create_directories(dir_.Sub("state"));
    WriteFileText(file_, RecordText(serial));
  }

  std::string file_ = dir_.Sub("state/serials");
  std::vector<std::string> reports_;
};

// A run's serials are reserved under one lock and one write of the record,
// however many replies it writes.
TEST_F(RecordedSerialsTest, ARunLocksAndWritesTheRecordOnce) {
  FaultInjector injector(test::kOpWrite);
  StartRun(5);
  EXPECT_EQ(Serials(5),
            (std::vector<uint32_t>{kClock, kClock + 1, kClock + 2, kClock + 3, kClock + 4}));
  // The first attempt finds no lock file, which is made then.
  EXPECT_EQ(injector.LockAttempts(), 2u);
  EXPECT_EQ(injector.CountOf(test::kOpWrite), 1u);
  EXPECT_EQ(ReadFileText(file_), RecordText(kClock + 4));
  EXPECT_TRUE(reports_.empty());
}

// More serials than the run reserved: a few more are reserved, and a later
// run still starts above all of them.
TEST_F(RecordedSerialsTest, MoreSerialsThanReservedAreReservedToo) {
  StartRun(2);
  const std::vector<uint32_t> first_run = Serials(3);
  EXPECT_EQ(first_run, (std::vector<uint32_t>{kClock, kClock + 1, kClock + 2}));
  const uint32_t recorded = SerialValue(ReadFileText(file_).substr(0, 8));
  EXPECT_GE(recorded, kClock + 2);
  EXPECT_LE(recorded, kClock + 16);  // not far ahead of the clock
  StartRun(1);
  EXPECT_EQ(Serials(1), std::vector<uint32_t>{recorded + 1});
}

// Runs one after the other, also with the clock set back a day and with a
// base that holds a hostile serial, get serials above all earlier ones.
TEST_F(RecordedSerialsTest, LaterRunsStartAboveEveryEarlierSerial) {
  const struct {
    const char* name;
    uint32_t clock;
    std::vector<uint32_t> in_base;
  } runs[] = {
      {"first", kClock, {}},
      {"clock set back a day", kClock - 86400, {kClock, kClock + 1}},
      {"clock set back again", kClock - 86400, {}},
      {"base holding ffffffff", kClock, {0xffffffffu}},
      {"base holding far ahead", kClock, {kClock + 10 * 86400}},
  };
  uint32_t highest = 0;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    SetClock(run.clock);
    StartRun(3, run.in_base);
    for (uint32_t s : Serials(3)) {
      EXPECT_GT(s, highest);
      EXPECT_LT(s, kClock + 86400);  // never pushed towards the end by a hostile one
      highest = s;
    }
  }
  EXPECT_TRUE(reports_.empty());
}

// A serial noted far ahead is never handed out, also when the record's
// block comes to it.
TEST_F(RecordedSerialsTest, SerialNotedFarAheadIsSkipped) {
  PutRecord(kClock + 86400);
  StartRun(2, {kClock + 86401});
  EXPECT_EQ(Serials(2), (std::vector<uint32_t>{kClock + 86402, kClock + 86403}));
}

// A serial noted in use after the block was reserved is not handed out
// either.
TEST_F(RecordedSerialsTest, SerialNotedAfterTheReservationIsSkipped) {
  StartRun(3);
  NoteMsgSerialInUse(kClock + 1);
  EXPECT_EQ(Serials(2), (std::vector<uint32_t>{kClock + 2, kClock + 3}));
}

// A record that cannot be written is reported once, and the run goes on
// with serials above what it read and above the base's.
TEST_F(RecordedSerialsTest, RecordThatCannotBeWrittenIsReportedOnce) {
  PutRecord(kClock + 100);
  RenameFileHook = [](const std::string&, const std::string&) { return EROFS; };
  StartRun(2, {kClock + 200});
  const std::vector<uint32_t> got = Serials(4);
  EXPECT_EQ(got, (std::vector<uint32_t>{kClock + 201, kClock + 202, kClock + 203, kClock + 204}));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], "unable to write the serial record " + file_ +
                             ", rc=#0000001e: the serials of this run are not recorded");
  EXPECT_EQ(ReadFileText(file_), RecordText(kClock + 100));
}

// Read-only, a run gets the serials it would get and the record stays.
TEST_F(RecordedSerialsTest, ReadOnlyRunLeavesTheRecord) {
  PutRecord(kClock + 100);
  StartRun(3, {}, SerialRecordMode::kReadOnly);
  EXPECT_EQ(Serials(4),
            (std::vector<uint32_t>{kClock + 101, kClock + 102, kClock + 103, kClock + 104}));
  EXPECT_EQ(ReadFileText(file_), RecordText(kClock + 100));
  EXPECT_EQ(ListDir(dir_.Sub("state")), std::vector<std::string>{"serials"});
}

// ------------------------------------------------- the default record

class DefaultRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("XDG_STATE_HOME", state_);
    Save("HOME", home_);
  }
  void TearDown() override {
    Restore("XDG_STATE_HOME", state_);
    Restore("HOME", home_);
  }
  static void Save(const char* name, std::optional<std::string>& saved) {
    const char* v = std::getenv(name);
    if (v != nullptr) saved = v;
  }
  static void Restore(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
      ::setenv(name, saved->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> state_, home_;
};

TEST_F(DefaultRecordTest, StateHomeThenHome) {
  const struct {
    const char* state;  // nullptr: not set
    const char* home;
    const char* file;
  } cases[] = {
      {"/var/state", "/home/sysop", "/var/state/tolkar/serials"},
      {"relative/state", "/home/sysop", "/home/sysop/.local/state/tolkar/serials"},
      {"", "/home/sysop", "/home/sysop/.local/state/tolkar/serials"},
      {nullptr, "/home/sysop/", "/home/sysop/.local/state/tolkar/serials"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Restore("XDG_STATE_HOME", c.state ? std::optional<std::string>(c.state) : std::nullopt);
    Restore("HOME", std::string(c.home));
    EXPECT_EQ(DefaultSerialRecordFile(), c.file);
  }
}

}  // namespace
}  // namespace tolkar
