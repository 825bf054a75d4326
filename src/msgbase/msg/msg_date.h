#pragma once

// The date text of a *.MSG header (the `dateText` field).
//
// Written form: "DD Mon YY  HH:MM:SS", 19 characters. Read forms, the first
// that fits wins (positions count from 1):
//  - a blank at 3: "01 Jan 86  02:34:56" (two blanks before the time) or
//    "01 Jan 86 02:34:56" (one);
//  - a blank at 4, a weekday in front: "Mon  1 Jan 86 02:34" (second 0);
//  - a "-" at 3: "12-05-03 10:20:30", the month as a number;
//  - anything else parses nothing.
// The year read is always a two-digit year: 0..70 are 2000..2070, every
// other value v is 1900 + v (so an unreadable text gives year 2000).

#include <string>
#include <string_view>

#include "support/date_time.h"

namespace tolkar {

// The written form. A field of one digit gets a leading "0"; a field that
// needs more than two characters keeps its first two. A month outside 1..12
// is "???".
std::string FormatMsgDate(const MsgDateTime& when);

// Parses one of the read forms. `when` is cleared first, so fields that the
// text does not give are 0.
void ParseMsgDate(std::string_view text, MsgDateTime& when);

}  // namespace tolkar
