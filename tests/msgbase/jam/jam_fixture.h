#pragma once

// Shared pieces of the JAM tests: bases built byte by byte from the JAM
// layout (testutil/jam_layout.h, never by the product's encoders), a
// fixture with a temporary directory, a fixed clock and the real file
// hooks, and small helpers to look at what the product wrote through the
// tests' own JAM reader.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/date_time.h"
#include "support/file_hooks.h"
#include "testutil/byte_writer.h"
#include "testutil/jam_layout.h"
#include "testutil/jam_reader.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {

inline MsgDateTime JamFixedNow() {
  MsgDateTime t;
  t.Year = 2005;
  t.Month = 12;
  t.Day = 31;
  t.Hour = 23;
  t.Minute = 59;
  t.Second = 58;
  t.Hundredths = 42;
  return t;
}

// 2005-12-31 23:59:58 in seconds since 1970, counted without a zone.
inline constexpr uint32_t kJamFixedNowUnix = 1136073598;

class JamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    SetClockSource([] { return JamFixedNow(); });
    ResetMsgSerial();
    base_ = dir_.Sub("area");
  }
  void TearDown() override {
    SetClockSource(nullptr);
    InstallFileHooks();
  }

  // The base as the tests' own reader sees it.
  JamArea Read() {
    JamArea area;
    std::string error;
    EXPECT_TRUE(area.Load(base_, &error)) << error;
    return area;
  }
  std::vector<JamMessageRec> Messages(const JamArea& area) {
    std::vector<JamMessageRec> v;
    std::string error;
    EXPECT_TRUE(area.Messages(v, &error)) << error;
    return v;
  }

  TempDir dir_;
  std::string base_;
};

// Every line of a text (CR-separated), for readable comparisons.
inline std::vector<std::string> SplitCR(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\r') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

}  // namespace tolkar::test
