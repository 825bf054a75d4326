#pragma once

// A processor made at a fixed moment, so that no test depends on the time of
// day, with the sender's name macros the reply composer defines.

#include <gtest/gtest.h>

#include <string>

#include "support/date_time.h"
#include "template/macro_processor.h"

namespace tolkar::test {

inline MsgDateTime FixedMoment(uint16_t hour, uint16_t minute, uint16_t second, uint16_t day,
                               uint16_t month, uint16_t year) {
  MsgDateTime t;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  t.Day = day;
  t.Month = month;
  t.Year = year;
  return t;
}

class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockSource([] { return FixedMoment(9, 5, 3, 7, 3, 1999); });
  }
  void TearDown() override { SetClockSource({}); }

  // The value of the text macro `name`, or "<none>" when there is none.
  static std::string ValueOf(MacroProcessor& p, const std::string& name) {
    const MacroDef* d = p.FindKind(name, kMacroKindText);
    return d == nullptr ? std::string("<none>") : d->Value;
  }
};

}  // namespace tolkar::test
