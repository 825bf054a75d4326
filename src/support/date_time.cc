#include "support/date_time.h"

#include <time.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "support/serial_record.h"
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

constexpr uint32_t kLastSerial = 0xFFFFFFFFu;
// How far beyond the clock a noted serial may lie and still count as one
// this program handed out (a clock set back a little, another machine's
// clock a little ahead).
constexpr uint32_t kSerialLead = 86400;
// Serials reserved at a time when NewMsgSerial finds no block left (more
// replies than the run reserved for): a few, so that the record does not
// run ahead of the clock for serials nobody uses.
constexpr uint32_t kSerialTopUp = 4;

// The clock's seconds since 1970, UTC. An installed clock is read as UTC.
uint32_t ClockSeconds() {
  const ClockSource& clock = InstalledClock();
  if (clock) return DateTimeToUnix(clock());
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(ts.tv_sec);
}

struct SerialState {
  // The highest serial handed out, or noted in use within kSerialLead of
  // the clock; later serials are above it.
  bool any = false;
  uint32_t last = 0;
  // Serials noted in use further beyond the clock: never handed out, but
  // not followed either. Sorted once they are looked at.
  std::vector<uint32_t> far;
  bool far_sorted = true;
  // The record in use, its reporter, and the block reserved in it:
  // next..end, when `block`.
  std::unique_ptr<SerialRecord> record;
  std::function<void(const std::string&)> report;
  bool reported = false;
  bool record_failed = false;
  bool block = false;
  uint32_t next = 0;
  uint32_t end = 0;
};

SerialState& Serials() {
  static SerialState state;
  return state;
}

bool IsFarInUse(SerialState& state, uint32_t v) {
  if (state.far.empty()) return false;
  if (!state.far_sorted) {
    std::sort(state.far.begin(), state.far.end());
    state.far.erase(std::unique(state.far.begin(), state.far.end()), state.far.end());
    state.far_sorted = true;
  }
  return std::binary_search(state.far.begin(), state.far.end(), v);
}

// The lowest serial the rules allow now, before the record is asked:
// above the clock, above the last one, and not noted far ahead.
uint32_t LowestAllowed(SerialState& state) {
  uint32_t v = ClockSeconds();
  if (state.any && v <= state.last) v = state.last == kLastSerial ? 0 : state.last + 1;
  while (IsFarInUse(state, v) && v != kLastSerial) ++v;
  return v;
}

void Report(SerialState& state, const std::string& problem) {
  if (problem.empty() || state.reported) return;
  state.reported = true;
  if (state.report) state.report(problem);
}

void Reserve(SerialState& state, uint32_t count) {
  if (!state.record || state.record_failed || count == 0) return;
  uint32_t first = 0;
  std::string problem;
  const bool ok = state.record->Take(LowestAllowed(state), count, first, problem);
  Report(state, problem);
  if (!ok) {
    // Alone from here on, but above what could be read of the record.
    state.record_failed = true;
    state.block = false;
    if (first != 0 && (!state.any || first - 1 > state.last)) {
      state.any = true;
      state.last = first - 1;
    }
    return;
  }
  state.block = true;
  state.next = first;
  state.end = first + (count - 1);
}

// The next serial of the reserved blocks; false when the record cannot
// give one.
bool FromRecord(SerialState& state, uint32_t& v) {
  for (int attempt = 0; attempt < 2 && !state.record_failed; ++attempt) {
    if (!state.block) Reserve(state, kSerialTopUp);
    while (state.block) {
      v = state.next;
      if (state.next == state.end) {
        state.block = false;
      } else {
        ++state.next;
      }
      // A serial noted in use since the block was reserved is passed over.
      if (!IsFarInUse(state, v) && (!state.any || v > state.last)) return true;
    }
  }
  return false;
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
  uint32_t v = 0;
  if (!state.record || !FromRecord(state, v)) v = LowestAllowed(state);
  if (!state.any || v > state.last) {
    state.any = true;
    state.last = v;
  }
  return HexLong(v);
}

void NoteMsgSerialInUse(uint32_t serial) {
  SerialState& state = Serials();
  const uint64_t lead = static_cast<uint64_t>(ClockSeconds()) + kSerialLead;
  if (serial > lead) {
    if (state.far.empty() || state.far.back() != serial) {
      state.far.push_back(serial);
      state.far_sorted = false;
    }
  } else if (!state.any || serial > state.last) {
    state.any = true;
    state.last = serial;
  }
}

void UseSerialRecord(std::unique_ptr<SerialRecord> record,
                     std::function<void(const std::string&)> report) {
  SerialState& state = Serials();
  state.record = std::move(record);
  state.report = std::move(report);
  state.reported = false;
  state.record_failed = false;
  state.block = false;
}

void ReserveMsgSerials(uint32_t count) { Reserve(Serials(), count); }

void ResetMsgSerial() { Serials() = SerialState{}; }

}  // namespace tolkar
