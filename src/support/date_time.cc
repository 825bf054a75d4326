#include "support/date_time.h"

#include <time.h>

#include <utility>

#include "support/text.h"

namespace tolkar {

namespace {

ClockSource& InstalledClock() {
  static ClockSource clock;
  return clock;
}

MsgDateTime RealClock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  MsgDateTime t;
  t.Year = static_cast<uint16_t>(local.tm_year + 1900);
  t.Month = static_cast<uint16_t>(local.tm_mon + 1);
  t.Day = static_cast<uint16_t>(local.tm_mday);
  t.Hour = static_cast<uint16_t>(local.tm_hour);
  t.Minute = static_cast<uint16_t>(local.tm_min);
  // A leap second reads as the 59th.
  t.Second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  t.Hundredths = static_cast<uint16_t>(ts.tv_nsec / 10000000);
  return t;
}

MsgDateTime ReadClock() {
  const ClockSource& clock = InstalledClock();
  return clock ? clock() : RealClock();
}

// The serial last handed out or noted as taken; later serials are higher.
struct SerialState {
  bool any = false;
  uint32_t last = 0;
};

SerialState& Serials() {
  static SerialState state;
  return state;
}

uint32_t SerialFromClock(const MsgDateTime& t) {
  uint32_t v = (static_cast<uint32_t>(t.Year) + 10u) * 355u * 86400u;
  v += static_cast<uint32_t>(t.Month) * 30u * 86400u;
  v += static_cast<uint32_t>(t.Day) * 86400u;
  v += static_cast<uint32_t>(t.Hour) * 3600u;
  v += static_cast<uint32_t>(t.Minute) * 60u;
  v += static_cast<uint32_t>(t.Second);
  return (v << 7) | (static_cast<uint32_t>(t.Hundredths) & 0x7Fu);
}

constexpr const char* kMonthKeys[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void SetClockSource(ClockSource clock) { InstalledClock() = std::move(clock); }

void GetNow(MsgDateTime& now) { now = ReadClock(); }

MsgDateTime CurrentDate() {
  MsgDateTime now = ReadClock();
  MsgDateTime d;
  d.Day = now.Day;
  d.Month = now.Month;
  d.Year = now.Year;
  return d;
}

MsgDateTime CurrentTime() {
  MsgDateTime now = ReadClock();
  MsgDateTime t;
  t.Hour = now.Hour;
  t.Minute = now.Minute;
  t.Second = now.Second;
  return t;
}

DosStamp PackDosStamp(const MsgDateTime& t) {
  DosStamp s;
  s.Date = static_cast<uint16_t>(t.Day + t.Month * 32u + (t.Year - 1980u) * 512u);
  s.Time = static_cast<uint16_t>(t.Second / 2u + t.Minute * 32u + t.Hour * 2048u);
  return s;
}

void UnpackDosStamp(DosStamp stamp, MsgDateTime& t) {
  t.Day = stamp.Date & 31u;
  t.Month = (stamp.Date >> 5) & 15u;
  t.Year = static_cast<uint16_t>((stamp.Date >> 9) + 1980u);
  t.Hour = stamp.Time >> 11;
  t.Minute = (stamp.Time >> 5) & 63u;
  t.Second = static_cast<uint16_t>((stamp.Time & 31u) * 2u);
}

uint32_t DateTimeToUnix(const MsgDateTime& t) {
  int64_t days = static_cast<int64_t>(DateToJulianDay(t)) - 2440588;
  int64_t secs = days * 86400 + t.Hour * 3600 + t.Minute * 60 + t.Second;
  return static_cast<uint32_t>(secs);  // modulo 2^32
}

void UnixToDateTime(uint32_t seconds, MsgDateTime& t) {
  uint32_t days = seconds / 86400u;
  uint32_t rest = seconds % 86400u;
  JulianDayToDate(static_cast<int32_t>(days + 2440588u), t.Year, t.Month, t.Day);
  t.Hour = static_cast<uint16_t>(rest / 3600u);
  t.Minute = static_cast<uint16_t>((rest % 3600u) / 60u);
  t.Second = static_cast<uint16_t>(rest % 60u);
}

int32_t DateToJulianDay(const MsgDateTime& t) {
  int64_t m = t.Month;
  int64_t y = t.Year;
  if (m < 3) {
    y -= 1;
    m += 12;
  }
  int64_t c = y / 100;
  int64_t a = y % 100;
  int64_t jd = (146097 * c) / 4 + (1461 * a) / 4 + (153 * m - 457) / 5 + t.Day + 1721119;
  return static_cast<int32_t>(jd);
}

void JulianDayToDate(int32_t jd, uint16_t& year, uint16_t& month, uint16_t& day) {
  int64_t j = 4 * (static_cast<int64_t>(jd) - 1721119) - 1;
  int64_t y = j / 146097;
  int64_t d = (j % 146097) / 4;
  j = 4 * d + 3;
  y = 100 * y + j / 1461;
  d = (j % 1461 + 4) / 4;
  int64_t m = (5 * d - 3) / 153;
  day = static_cast<uint16_t>(((5 * d - 3) % 153 + 5) / 5);
  if (m < 10) {
    month = static_cast<uint16_t>(m + 3);
  } else {
    month = static_cast<uint16_t>(m - 9);
    y += 1;
  }
  year = static_cast<uint16_t>(y);
}

uint16_t MonthFromName(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(UpCaseAscii(static_cast<unsigned char>(c)));
  for (uint16_t i = 0; i < 12; ++i) {
    if (key == kMonthKeys[i]) return static_cast<uint16_t>(i + 1);
  }
  return 0;
}

std::string MonthName(uint16_t month) {
  if (month < 1 || month > 12) return "???";
  return kMonthNames[month - 1];
}

int32_t YearToTwoDigits(int32_t year) { return year >= 2000 ? year - 2000 : year - 1900; }

int32_t TwoDigitsToYear(int32_t two) { return two <= 70 ? 2000 + two : 1900 + two; }

int32_t UtcOffsetMinutes(const MsgDateTime& local) {
  tm t{};
  t.tm_year = local.Year - 1900;
  t.tm_mon = local.Month - 1;
  t.tm_mday = local.Day;
  t.tm_hour = local.Hour;
  t.tm_min = local.Minute;
  t.tm_sec = local.Second;
  t.tm_isdst = -1;  // as the zone's rules have it on that date
  t.tm_wday = -1;   // set by mktime only when it succeeds
  mktime(&t);
  if (t.tm_wday == -1) return 0;
  return static_cast<int32_t>(t.tm_gmtoff / 60);
}

std::string UtcOffsetText(int32_t minutes_east) {
  const int32_t magnitude = minutes_east < 0 ? -minutes_east : minutes_east;
  const std::string digits =
      LeftPadCh(LongToStr(magnitude / 60), '0', 2) + LeftPadCh(LongToStr(magnitude % 60), '0', 2);
  return minutes_east < 0 ? "-" + digits : digits;
}

std::string NewMsgSerial() {
  SerialState& state = Serials();
  // The clock's value, unless that is not above the last serial (the clock
  // has not moved on, went back, or a message of the base carries a higher
  // one): then the next number, at once, without waiting for the clock.
  uint32_t v = SerialFromClock(ReadClock());
  if (state.any && v <= state.last) v = state.last + 1;
  state.any = true;
  state.last = v;
  return HexLong(v);
}

void NoteMsgSerialInUse(uint32_t serial) {
  SerialState& state = Serials();
  if (!state.any || serial > state.last) {
    state.any = true;
    state.last = serial;
  }
}

void ResetMsgSerial() { Serials() = SerialState{}; }

}  // namespace tolkar
