#include <gtest/gtest.h>

#include <string>

#include "support/date_time.h"
#include "template/macro_processor.h"
#include "template/template_fixture.h"

namespace tolkar::test {
namespace {

using ClockMacrosTest = TemplateTest;

TEST_F(ClockMacrosTest, ValuesAreTwoDigitsAndTheFullYear) {
  struct Case {
    MsgDateTime moment;
    const char* hour;
    const char* minute;
    const char* second;
    const char* day;
    const char* month;
    const char* year;
  };
  const Case cases[] = {
      {FixedMoment(9, 5, 3, 7, 3, 1999), "09", "05", "03", "07", "03", "1999"},
      {FixedMoment(23, 59, 58, 31, 12, 2024), "23", "59", "58", "31", "12", "2024"},
      {FixedMoment(0, 0, 0, 1, 1, 2000), "00", "00", "00", "01", "01", "2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    SetClockSource([m = c.moment] { return m; });
    MacroProcessor p;
    EXPECT_EQ(ValueOf(p, "@curhour"), c.hour);
    EXPECT_EQ(ValueOf(p, "@curmin"), c.minute);
    EXPECT_EQ(ValueOf(p, "@cursec"), c.second);
    EXPECT_EQ(ValueOf(p, "@curday"), c.day);
    EXPECT_EQ(ValueOf(p, "@curmonth"), c.month);
    EXPECT_EQ(ValueOf(p, "@curyear"), c.year);
  }
}

TEST_F(ClockMacrosTest, TemplateLinesShowTheMoment) {
  MacroProcessor p;
  EXPECT_EQ(p.Expand("@curday.@curmonth.@curyear @curhour:@curmin"), "07.03.1999 09:05");
  EXPECT_EQ(p.Expand("@CurHour:@CURMIN:@cursec"), "09:05:03");
}

// The clock is read once, when the processor is made: every line of one reply
// shows the same moment, and the next processor sees the clock move on.
TEST_F(ClockMacrosTest, ClockIsReadOnceAtConstruction) {
  uint16_t second = 0;
  SetClockSource([&second] { return FixedMoment(12, 0, second++ % 60, 1, 6, 2001); });
  MacroProcessor first;
  const std::string line = first.Expand("@cursec");
  EXPECT_EQ(first.Expand("@cursec"), line);
  EXPECT_EQ(first.Expand("@curhour:@curmin:@cursec"), "12:00:" + line);
  MacroProcessor second_reply;
  EXPECT_NE(second_reply.Expand("@cursec"), line);
}

// The date and the time come from one reading: a reply begun at midnight
// never pairs the old time with the new date.
TEST_F(ClockMacrosTest, DateAndTimeBelongToTheSameMoment) {
  int reads = 0;
  SetClockSource([&reads] {
    return reads++ == 0 ? FixedMoment(23, 59, 59, 31, 12, 1999) : FixedMoment(0, 0, 0, 1, 1, 2000);
  });
  MacroProcessor p;
  EXPECT_EQ(p.Expand("@curhour:@curmin:@cursec @curday.@curmonth.@curyear"),
            "23:59:59 31.12.1999");
}

TEST_F(ClockMacrosTest, ClockMacrosCanBeRedefined) {
  MacroProcessor p;
  EXPECT_EQ(p.Expand("@assign @curhour noon"), "");
  EXPECT_EQ(p.Expand("@curhour:@curmin"), "noon:05");
  EXPECT_EQ(p.Expand("@destroy @curmin"), "");
  EXPECT_EQ(p.Expand("@curhour:@curmin"), "noon:@curmin");
}

}  // namespace
}  // namespace tolkar::test
