#pragma once

// Dates and times: the broken-down MsgDateTime, the packed DOS stamp, seconds
// since 1970 (local time, no zone offset), Julian days, month names,
// two-digit years, and the serials of new MSGID lines.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolkar {

struct MsgDateTime {
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Hundredths = 0;
  uint16_t Day = 0;
  uint16_t Month = 0;
  uint16_t Year = 0;

  friend bool operator==(const MsgDateTime&, const MsgDateTime&) = default;
};

// Date word in the low half (bytes 0..1 on disk), time word in the high half.
struct DosStamp {
  uint16_t Date = 0;
  uint16_t Time = 0;
};

// The clock. By default the local time of day with hundredths; tests install
// a fixed or stepping clock. An empty function restores the real clock.
using ClockSource = std::function<MsgDateTime()>;
void SetClockSource(ClockSource clock);

void GetNow(MsgDateTime& now);
MsgDateTime CurrentDate();  // Day, Month, Year filled
MsgDateTime CurrentTime();  // Hour, Minute, Second filled

DosStamp PackDosStamp(const MsgDateTime& t);
void UnpackDosStamp(DosStamp stamp, MsgDateTime& t);  // Hundredths kept
uint32_t DateTimeToUnix(const MsgDateTime& t);
void UnixToDateTime(uint32_t seconds, MsgDateTime& t);  // Hundredths kept
int32_t DateToJulianDay(const MsgDateTime& t);
void JulianDayToDate(int32_t jd, uint16_t& year, uint16_t& month, uint16_t& day);

uint16_t MonthFromName(std::string_view name);  // 1..12, or 0
std::string MonthName(uint16_t month);          // "Jan".."Dec", or "???"
int32_t YearToTwoDigits(int32_t year);
int32_t TwoDigitsToYear(int32_t two);

// The local zone's offset from UTC, in minutes east of it, at the local
// date and time `local` (summer time counted where it applies then). 0 when
// the C library cannot place the date.
int32_t UtcOffsetMinutes(const MsgDateTime& local);
// The offset as a TZUTC control line writes it: hours and minutes, four
// digits, a leading "-" west of UTC and no sign east of it ("-0500", "0300",
// "0000").
std::string UtcOffsetText(int32_t minutes_east);

// Eight lower-case hex digits derived from the clock (seconds and
// hundredths), never the same twice in one run and always above every
// serial noted with NoteMsgSerialInUse: when the clock's value is not above
// the last serial, the next serial is the last plus one, so no call waits
// for the clock.
std::string NewMsgSerial();
// Notes a serial already in use (one the base holds from this program's
// address), so that later serials are above it.
void NoteMsgSerialInUse(uint32_t serial);
// Forgets the last serial handed out (for tests that restart a "run").
void ResetMsgSerial();

}  // namespace tolkar
