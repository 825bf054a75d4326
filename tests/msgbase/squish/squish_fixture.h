#pragma once

// Shared setup of the Squish tests: installed file hooks, a fixed clock, a
// temporary directory, and small helpers to read and write a message text.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "msgbase/squish/squish_message_base.h"
#include "support/date_time.h"
#include "support/file_hooks.h"
#include "testutil/squish_layout.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {

class SquishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    // 5 March 1999, 07:04:09.50
    SetClockSource([] { return MsgDateTime{7, 4, 9, 50, 5, 3, 1999}; });
  }
  void TearDown() override { SetClockSource({}); }

  std::string Base(const std::string& name = "ECHO") const { return dir_.Sub(name); }

  // The whole text of the current message.
  static std::string TextOf(MessageBase& base) {
    std::string out;
    FileObject* text = base.GetText();
    if (text == nullptr) return out;
    const int32_t size = base.TextSize();
    out.resize(static_cast<size_t>(size));
    base.TextSeek(0);
    for (int32_t done = 0; done < size;) {
      const int32_t n = std::min<int32_t>(size - done, 60000);
      base.TextRead(out.data() + done, static_cast<uint16_t>(n));
      done += n;
    }
    base.TextSeek(0);
    return out;
  }

  // Appends raw bytes to the current text.
  static void PutText(MessageBase& base, const std::string& bytes) {
    base.TextSeek(base.TextSize());
    size_t done = 0;
    while (done < bytes.size()) {
      const size_t n = std::min<size_t>(bytes.size() - done, 60000);
      base.TextWrite(bytes.data() + done, static_cast<uint16_t>(n));
      done += n;
    }
  }

  TempDir dir_;
};

// Stores a new message of one text line in the base at `path`, in a base
// opened and closed for it.
inline void StoreNewMessage(const std::string& path, const std::string& line) {
  SquishMessageBase base;
  ASSERT_TRUE(base.Open(path));
  ASSERT_TRUE(base.StartNewMessage());
  base.WriteLine(line);
  ASSERT_TRUE(base.WriteMessage());
  base.CloseMessage();
}

}  // namespace tolkar::test
