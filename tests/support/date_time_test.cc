#include "support/date_time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "testutil/time_zone.h"

namespace tolkar {
namespace {

MsgDateTime At(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
               uint16_t second = 0, uint16_t hundredths = 0) {
  MsgDateTime t;
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  t.Hundredths = hundredths;
  return t;
}

// Installs a test clock for the life of the fixture and starts a new run.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockSource([this] { return now_; });
    ResetMsgSerial();
  }
  void TearDown() override {
    SetClockSource(nullptr);
    ResetMsgSerial();
  }
  MsgDateTime now_;
};

TEST(DosStampTest, PackAndUnpack) {
  const DosStamp s = PackDosStamp(At(1999, 3, 5, 7, 4, 9, 42));
  EXPECT_EQ(s.Date, 0x2665);
  EXPECT_EQ(s.Time, 0x3884);
  MsgDateTime back = At(0, 0, 0, 0, 0, 0, 77);
  UnpackDosStamp(s, back);
  EXPECT_EQ(back, At(1999, 3, 5, 7, 4, 8, 77));  // odd second reads one less; hundredths kept
}

TEST(DosStampTest, RoundTripOfEvenSeconds) {
  const MsgDateTime cases[] = {At(1980, 1, 1), At(2107, 12, 31, 23, 59, 58), At(2000, 2, 29, 12, 30, 30),
                               At(2024, 10, 15, 1, 2, 4)};
  for (const MsgDateTime& t : cases) {
    MsgDateTime back;
    UnpackDosStamp(PackDosStamp(t), back);
    EXPECT_EQ(back, t) << t.Year << "-" << t.Month << "-" << t.Day;
  }
}

TEST(UnixTimeTest, KnownValuesAndRoundTrip) {
  EXPECT_EQ(DateTimeToUnix(At(1970, 1, 1)), 0u);
  EXPECT_EQ(DateTimeToUnix(At(2000, 2, 29, 12)), 951825600u);
  EXPECT_EQ(DateTimeToUnix(At(2038, 1, 19, 3, 14, 8)), 0x80000000u);
  MsgDateTime t = At(0, 0, 0, 0, 0, 0, 55);
  UnixToDateTime(951825600u, t);
  EXPECT_EQ(t, At(2000, 2, 29, 12, 0, 0, 55));
  UnixToDateTime(0xFFFFFFFFu, t);
  EXPECT_EQ(t, At(2106, 2, 7, 6, 28, 15, 55));
}

TEST(JulianDayTest, KnownValues) {
  EXPECT_EQ(DateToJulianDay(At(1999, 3, 7)), 2451245);
  EXPECT_EQ(DateToJulianDay(At(1970, 1, 1)), 2440588);
  uint16_t y, m, d;
  JulianDayToDate(2440588, y, m, d);
  EXPECT_EQ(y, 1970);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 1);
}

TEST(JulianDayTest, RoundTripAcrossMonthAndYearEnds) {
  const MsgDateTime cases[] = {At(1999, 12, 31), At(2000, 1, 1), At(2000, 2, 28), At(2000, 2, 29),
                               At(2000, 3, 1),   At(1999, 2, 28), At(1999, 3, 1), At(1900, 2, 28),
                               At(1900, 3, 1),   At(2100, 3, 1), At(1980, 1, 1), At(2024, 12, 31)};
  for (const MsgDateTime& t : cases) {
    uint16_t y, m, d;
    JulianDayToDate(DateToJulianDay(t), y, m, d);
    EXPECT_EQ(y, t.Year);
    EXPECT_EQ(m, t.Month);
    EXPECT_EQ(d, t.Day);
  }
  // Consecutive days are consecutive numbers, also over 29 February.
  EXPECT_EQ(DateToJulianDay(At(2000, 3, 1)) - DateToJulianDay(At(2000, 2, 28)), 2);
  EXPECT_EQ(DateToJulianDay(At(1900, 3, 1)) - DateToJulianDay(At(1900, 2, 28)), 1);
  EXPECT_EQ(DateToJulianDay(At(2000, 1, 1)) - DateToJulianDay(At(1999, 12, 31)), 1);
}

TEST(MonthNameTest, Lookup) {
  EXPECT_EQ(MonthFromName("jan"), 1);
  EXPECT_EQ(MonthFromName("Jan"), 1);
  EXPECT_EQ(MonthFromName("JAN"), 1);
  EXPECT_EQ(MonthFromName("dEc"), 12);
  EXPECT_EQ(MonthFromName("January"), 0);
  EXPECT_EQ(MonthFromName(""), 0);
  EXPECT_EQ(MonthFromName("Ja"), 0);
  EXPECT_EQ(MonthName(1), "Jan");
  EXPECT_EQ(MonthName(12), "Dec");
  EXPECT_EQ(MonthName(0), "???");
  EXPECT_EQ(MonthName(13), "???");
}

TEST(TwoDigitYearTest, Rules) {
  EXPECT_EQ(YearToTwoDigits(1999), 99);
  EXPECT_EQ(YearToTwoDigits(2005), 5);
  EXPECT_EQ(TwoDigitsToYear(99), 1999);
  EXPECT_EQ(TwoDigitsToYear(5), 2005);
  EXPECT_EQ(TwoDigitsToYear(70), 2070);
  EXPECT_EQ(TwoDigitsToYear(71), 1971);
}

// The offset a TZUTC line writes, for the zone and the local moment: summer
// time where the zone has it on that date, half and three-quarter hours,
// the sign only west of UTC.
TEST(UtcOffsetTest, ZonesAndDates) {
  struct {
    const char* zone;
    MsgDateTime local;
    int32_t minutes;
    const char* text;
  } cases[] = {
      {"UTC0", At(2024, 7, 1, 12), 0, "0000"},
      {"<+03>-3", At(2024, 1, 15, 8), 180, "0300"},
      {"<-05>5", At(2024, 1, 15, 8), -300, "-0500"},
      {"EST5EDT,M3.2.0,M11.1.0", At(2024, 1, 15, 8), -300, "-0500"},
      {"EST5EDT,M3.2.0,M11.1.0", At(2024, 7, 15, 8), -240, "-0400"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(1999, 3, 5, 7, 4, 9), 60, "0100"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", At(1999, 8, 5, 7, 4, 9), 120, "0200"},
      {"<+0545>-5:45", At(2024, 1, 15, 8), 345, "0545"},
      {"<-0330>3:30", At(2024, 1, 15, 8), -210, "-0330"},
      {"<+14>-14", At(2024, 1, 15, 8), 840, "1400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.local.Month));
    test::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(UtcOffsetMinutes(c.local), c.minutes);
    EXPECT_EQ(UtcOffsetText(UtcOffsetMinutes(c.local)), c.text);
  }
}

TEST_F(ClockTest, ClockReadsGoThroughTheSource) {
  now_ = At(2001, 9, 8, 7, 6, 5, 43);
  MsgDateTime t;
  GetNow(t);
  EXPECT_EQ(t, now_);
  EXPECT_EQ(CurrentDate(), At(2001, 9, 8));
  EXPECT_EQ(CurrentTime(), At(0, 0, 0, 7, 6, 5));
}

// A serial is the clock's seconds since 1970 (an installed clock is read
// as UTC); the hundredths do not count.
TEST_F(ClockTest, SerialIsTheClocksSecondsSince1970) {
  const struct {
    MsgDateTime at;
    const char* serial;
  } cases[] = {
      {At(1999, 3, 7, 9, 5, 3, 50), "36e2413f"},
      {At(1999, 3, 7, 9, 5, 3, 99), "36e2413f"},
      {At(1970, 1, 1, 0, 0, 1), "00000001"},
      {At(2106, 2, 7, 6, 28, 15), "ffffffff"},
  };
  for (const auto& c : cases) {
    ResetMsgSerial();
    now_ = c.at;
    EXPECT_EQ(NewMsgSerial(), c.serial);
  }
}

// The serial made of the date (a year of 355 days, months of 30) gave two
// moments a year apart the same value, and one of a new year a lower value
// than one of the old year. From the seconds, a later run always gets a
// higher serial.
TEST_F(ClockTest, SerialsOfLaterRunsAreHigherAcrossYears) {
  const struct {
    MsgDateTime earlier, later;
  } cases[] = {
      {At(2024, 12, 31, 12, 0, 0), At(2025, 1, 6, 12, 0, 0)},
      {At(1999, 12, 31, 23, 59, 59, 99), At(2000, 1, 1, 0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    ResetMsgSerial();
    now_ = c.earlier;
    const std::string first_run = NewMsgSerial();
    ResetMsgSerial();
    now_ = c.later;
    const std::string second_run = NewMsgSerial();
    EXPECT_LT(first_run, second_run);  // same width: text order is number order
  }
}

TEST_F(ClockTest, SerialDoesNotWaitForTheClockToMove) {
  int reads = 0;
  now_ = At(1999, 3, 7, 9, 5, 3, 50);
  SetClockSource([&] {
    ++reads;
    return now_;
  });
  EXPECT_EQ(NewMsgSerial(), "36e2413f");
  EXPECT_EQ(NewMsgSerial(), "36e24140");
  EXPECT_EQ(reads, 2);  // one reading of the clock per serial
  // Once the clock has gone beyond, its value is taken again.
  now_.Second = 13;
  EXPECT_EQ(NewMsgSerial(), "36e24149");
}

// Serials the base already holds from this address are never handed out
// again: they start above the highest one noted, unless it lies more than
// a day beyond the clock. Such a serial (a hostile or damaged one) would
// push every later serial towards ffffffff and round to 00000000; it is
// only kept from being handed out.
TEST_F(ClockTest, SerialsStartAboveTheHighestNotedNearTheClock) {
  now_ = At(1999, 3, 7, 9, 5, 3, 50);  // the clock gives 36e2413f
  struct Case {
    std::vector<uint32_t> noted;
    const char* first;
    const char* second;
  } cases[] = {
      {{}, "36e2413f", "36e24140"},
      {{0x36e2413fu}, "36e24140", "36e24141"},
      {{0x10u, 0x36e24150u, 0x36e24149u}, "36e24151", "36e24152"},
      {{0x00000001u}, "36e2413f", "36e24140"},  // an older serial does not hold it back
      {{0x36e2413fu + 86400u}, "36e392c0", "36e392c1"},  // a day ahead still counts
      {{0x36e2413fu + 86401u}, "36e2413f", "36e24140"},  // beyond: not followed
      {{0xffffffffu}, "36e2413f", "36e24140"},
      {{0xffffffffu, 0x36e24140u}, "36e24141", "36e24142"},
  };
  for (const Case& c : cases) {
    ResetMsgSerial();
    for (uint32_t v : c.noted) NoteMsgSerialInUse(v);
    EXPECT_EQ(NewMsgSerial(), c.first);
    EXPECT_EQ(NewMsgSerial(), c.second);
  }
}

TEST_F(ClockTest, StoppedClockStillGivesUniqueSerials) {
  now_ = At(1999, 3, 7, 9, 5, 3, 50);
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(seen.insert(NewMsgSerial()).second);
  // A clock that goes back to a time already used must not repeat either.
  now_.Hundredths = 52;
  EXPECT_TRUE(seen.insert(NewMsgSerial()).second);
}

TEST(RealClockTest, SerialsInARowDiffer) {
  SetClockSource(nullptr);
  ResetMsgSerial();
  const auto before = static_cast<uint32_t>(std::time(nullptr));
  const std::string a = NewMsgSerial();
  const std::string b = NewMsgSerial();
  const auto after = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_EQ(a.size(), 8u);
  EXPECT_NE(a, b);
  // The first is the system clock's seconds since 1970, UTC.
  const auto serial = static_cast<uint32_t>(std::stoul(a, nullptr, 16));
  EXPECT_GE(serial, before);
  EXPECT_LE(serial, after);
  MsgDateTime now;
  GetNow(now);
  EXPECT_LE(now.Hundredths, 99);
  EXPECT_GE(now.Month, 1);
  EXPECT_LE(now.Month, 12);
  ResetMsgSerial();
}

}  // namespace
}  // namespace tolkar
