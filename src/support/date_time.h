#pragma once

// Dates and times: the broken-down MsgDateTime, the packed DOS stamp, seconds
// since 1970 (local time, no zone offset), Julian days, month names,
// two-digit years, and the serials of new MSGID lines (with the record that
// all runs share, serial_record.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tolkar {

class SerialRecord;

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

// MSGID serials. A serial is eight lower-case hex digits; none is handed
// out twice for one address, in a run, across runs and across areas:
//  - it is above the clock's seconds since 1970 (UTC; a clock installed by
//    SetClockSource is read as UTC), so serials stay unique for 136 years
//    even without a record, as long as fewer than one a second is taken;
//  - it is above every serial handed out before in this process, and above
//    every serial noted with NoteMsgSerialInUse that lies no more than a day
//    beyond the clock. A noted serial further ahead (hostile or damaged,
//    ffffffff) does not move the serials: it is only never handed out;
//  - while a SerialRecord is in use (UseSerialRecord), serials come only
//    from blocks reserved in it (ReserveMsgSerials, or NewMsgSerial when no
//    block is left), so runs that share the record never hand out the same
//    one. When the record cannot be used, the problem is reported once and
//    the rest of the run goes on with the rules above alone.
// No call waits for the clock.
std::string NewMsgSerial();
// Notes a serial already in use (one the base holds from this program's
// address), so that it is never handed out; see NewMsgSerial.
void NoteMsgSerialInUse(uint32_t serial);
// From now on serials are reserved in `record`, and its problems (a phrase
// such as "unable to write the serial record FILE, rc=#0000001c") go to
// `report`, at most once until the next call. None stops using a record.
void UseSerialRecord(std::unique_ptr<SerialRecord> record,
                     std::function<void(const std::string&)> report);
// Reserves `count` serials in the record in use, under one lock and one
// write, for the NewMsgSerial calls that follow; does nothing without a
// record (or after it failed) or for a count of 0. What is left of an
// earlier block is given up.
void ReserveMsgSerials(uint32_t count);
// Forgets everything: the serials handed out and noted, and the record (for
// tests that restart a "run").
void ResetMsgSerial();

}  // namespace tolkar
