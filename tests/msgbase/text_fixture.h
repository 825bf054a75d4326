#pragma once

// A MessageBase made over a plain MemoryFile text, the way the *.MSG format
// reads the control lines of a message file: only the shared text and
// control-line operations are used. The bytes are put in and taken out
// through the file object itself, not through the operations under test.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "msgbase/message_base.h"
#include "support/date_time.h"
#include "support/file_hooks.h"

namespace tolkar::test {

class TextBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    text_ = NewMemoryFileHook(kTextSizeHint);
    base_ = std::make_unique<MessageBase>(text_.get());
  }

  void TearDown() override {
    base_.reset();
    text_.reset();
    SetClockSource({});
    ResetMsgSerial();
  }

  // Replaces the whole text and puts the position at 0.
  void Load(std::string_view bytes) {
    text_->Seek(0);
    text_->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    text_->Truncate();
    text_->Seek(0);
  }

  // The whole text; the position is left where it was.
  std::string Contents() {
    const int32_t pos = text_->GetPos();
    std::string bytes(static_cast<size_t>(text_->GetSize()), '\0');
    text_->Seek(0);
    text_->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    text_->Seek(pos);
    return bytes;
  }

  // A clock that starts at 7 March 1999 09:05:03.50 and moves on by one
  // hundredth at every reading. The first MSGID serial of a run at that
  // instant is its seconds since 1970, 920797503 (36e2413f).
  static void UseSteppingClock() {
    ResetMsgSerial();
    SetClockSource([tick = 0]() mutable {
      MsgDateTime t;
      t.Year = 1999;
      t.Month = 3;
      t.Day = 7;
      t.Hour = 9;
      t.Minute = 5;
      t.Second = 3;
      t.Hundredths = static_cast<uint16_t>(50 + tick++ % 40);
      return t;
    });
  }

  std::unique_ptr<FileObject> text_;
  std::unique_ptr<MessageBase> base_;
};

// Test texts write the control-line byte 0x01 as "^", which keeps them
// readable and clear of hex escapes that swallow the letters after them.
inline std::string K(std::string s) {
  for (char& c : s) {
    if (c == '^') c = '\x01';
  }
  return s;
}

inline FidoAddress Addr(int16_t zone, int16_t net, int16_t node, int16_t point = 0) {
  FidoAddress a;
  a.Zone = zone;
  a.Net = net;
  a.Node = node;
  a.Point = point;
  return a;
}

}  // namespace tolkar::test
