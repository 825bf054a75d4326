#pragma once

// Shared pieces of the *.MSG tests: message files built byte by byte from
// the stored-message layout (190-byte header, text, a closing NUL), a test
// fixture with a temporary base directory, a fixed clock and the real file
// hooks, and a file wrapper that makes reads or writes fail.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "support/date_time.h"
#include "support/file_hooks.h"
#include "support/file_object.h"
#include "testutil/byte_writer.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {

// Header offsets as the layout gives them (kept here, not taken from the
// product, so that a test can disagree with it).
inline constexpr size_t kFrom = 0, kTo = 36, kSubj = 72, kDate = 144, kTimesRead = 164,
                        kDestNode = 166, kOrigNode = 168, kCost = 170, kOrigNet = 172,
                        kDestNet = 174, kWritten = 176, kArrived = 180, kReplyTo = 184,
                        kAttr = 186, kNextReply = 188, kHeader = 190;

struct MsgSpec {
  std::string from = "John Smith";
  std::string to = "Robot";
  std::string subject = "Question";
  std::string date = "05 Mar 99  07:04:09";
  uint16_t times_read = 0, dest_node = 0, orig_node = 0, cost = 0, orig_net = 0, dest_net = 0;
  uint32_t written = 0, arrived = 0;
  uint16_t reply_to = 0, attributes = 0, next_reply = 0;
};

// The header fields in layout order, then the text, then (when `nul`) the
// closing NUL.
inline Bytes MsgFileBytes(const MsgSpec& s, std::string_view text, bool nul = true) {
  ByteWriter w;
  w.Fixed(s.from, 36).Fixed(s.to, 36).Fixed(s.subject, 72).Fixed(s.date, 20);
  w.U16(s.times_read).U16(s.dest_node).U16(s.orig_node).U16(s.cost).U16(s.orig_net).U16(s.dest_net);
  w.U32(s.written).U32(s.arrived);
  w.U16(s.reply_to).U16(s.attributes).U16(s.next_reply);
  w.Raw(text);
  if (nul) w.U8(0);
  return w.bytes();
}

// The bytes of a message file after its header, as a string.
inline std::string TextAfterHeader(const Bytes& file) {
  if (file.size() < kHeader) return {};
  return std::string(file.begin() + kHeader, file.end());
}

inline MsgDateTime FixedNow() {
  MsgDateTime t;
  t.Year = 2005;
  t.Month = 12;
  t.Day = 31;
  t.Hour = 23;
  t.Minute = 59;
  t.Second = 59;
  t.Hundredths = 42;
  return t;
}

class MsgBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    SetClockSource([] { return FixedNow(); });
    ResetMsgSerial();
  }
  void TearDown() override {
    InstallFileHooks();
    SetClockSource({});
  }

  const std::string& Dir() const { return tmp_.path(); }
  std::string Path(const std::string& name) const { return tmp_.Sub(name); }
  void Put(const std::string& name, const Bytes& bytes) const { WriteFileBytes(Path(name), bytes); }
  void Put(const std::string& name, const MsgSpec& layout, std::string_view text, bool nul = true) const {
    Put(name, MsgFileBytes(layout, text, nul));
  }

  TempDir tmp_;
};

// Wraps a real file and fails, from a given byte offset on, every read or
// every write, the way a disk file reports an I/O error: Status -1, a read
// buffer filled with zeros.
class FaultyFile : public FileObject {
 public:
  FaultyFile(std::unique_ptr<FileObject> inner, int32_t fail_reads_from, int32_t fail_writes_from)
      : FileObject(inner->Name(), inner->Mode()),
        inner_(std::move(inner)),
        fail_reads_from_(fail_reads_from),
        fail_writes_from_(fail_writes_from) {
    Status = inner_->Status;
  }

  void Read(void* buf, uint32_t count) override {
    if (Status == kOk && fail_reads_from_ >= 0 && inner_->GetPos() + int32_t(count) > fail_reads_from_) {
      Status = kIoError;
    }
    if (Status != kOk) {
      std::memset(buf, 0, count);
      return;
    }
    inner_->Read(buf, count);
    Status = inner_->Status;
  }
  void Write(const void* buf, uint32_t count) override {
    if (Status == kOk && fail_writes_from_ >= 0 && inner_->GetPos() + int32_t(count) > fail_writes_from_) {
      Status = kIoError;
    }
    if (Status != kOk) return;
    inner_->Write(buf, count);
    Status = inner_->Status;
  }
  void Seek(int32_t pos) override {
    if (Status == kOk) inner_->Seek(pos);
  }
  int32_t GetPos() override { return Status == kOk ? inner_->GetPos() : -1; }
  int32_t GetSize() override { return Status == kOk ? inner_->GetSize() : -1; }
  void Truncate() override {
    if (Status == kOk) inner_->Truncate();
  }
  void ClearError() override {
    inner_->ClearError();
    Status = inner_->Status;
  }

 private:
  std::unique_ptr<FileObject> inner_;
  int32_t fail_reads_from_;
  int32_t fail_writes_from_;
};

// Makes OpenFileHook hand out FaultyFiles for the given modes.
inline void InstallFaultyFiles(uint32_t mode, int32_t fail_reads_from, int32_t fail_writes_from) {
  auto real = OpenFileHook;
  OpenFileHook = [=](const std::string& name, uint32_t m) -> std::unique_ptr<FileObject> {
    std::unique_ptr<FileObject> f = real(name, m);
    if (!f || (m & 0xFF) != mode) return f;
    return std::make_unique<FaultyFile>(std::move(f), fail_reads_from, fail_writes_from);
  };
}

}  // namespace tolkar::test
