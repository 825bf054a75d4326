#pragma once

// A message base held in a map, for testing the selection pass and the
// reply composer without any storage format. It supplies the format
// operations the application uses; the text and control-line operations
// are the shared ones of MessageBase over a MemoryFile.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "support/file_hooks.h"

namespace tolkar::test {

struct FakeMessage {
  std::string from;
  std::string to;
  std::string subject;
  std::string text;  // control lines and body, lines ended by CR
  uint32_t attributes = 0;
  // The header's addresses; the control lines of the text override them,
  // as in the *.MSG format.
  FidoAddress orig, dest;
  MsgDateTime written;
  int32_t open_status = 0;  // non-zero: OpenMessage fails with this status
  int writes = 0;           // successful WriteMessage calls
};

class FakeMessageBase : public MessageBase {
 public:
  std::map<int32_t, FakeMessage> messages;
  // Non-zero: WriteMessage fails and leaves this status.
  int32_t write_status = 0;
  // Non-zero: only the WriteMessage of a new message fails so.
  int32_t new_write_status = 0;

  bool Open(const std::string&) override { return Opened = true; }
  void Close() override { Opened = false; }
  bool MessageExists(int32_t n) override { return messages.count(n) != 0; }
  int32_t CurrentNumber() override { return Current; }
  // The position is the number, as in the *.MSG and JAM formats.
  int32_t GetPosition() override { return Current; }
  void SetPosition(int32_t pos) override { Current = pos; }
  int32_t HighestNumber() override { return messages.empty() ? 0 : messages.rbegin()->first; }

  bool OpenMessage() override {
    auto it = messages.find(Current);
    if (it == messages.end()) {
      Status = 0x1001;
      return false;
    }
    if (it->second.open_status != 0) {
      Status = it->second.open_status;
      return false;
    }
    open_ = &it->second;
    open_is_new_ = false;
    auto text = NewMemoryFileHook(kTextSizeHint);
    text->Write(open_->text.data(), static_cast<uint32_t>(open_->text.size()));
    text->Seek(0);
    SetText(std::move(text));
    return true;
  }

  bool CloseMessage() override {
    if (open_ == nullptr) return false;
    open_ = nullptr;
    ReleaseText();
    return true;
  }

  bool StartNewMessage() override {
    const int32_t n = HighestNumber() + 1;
    open_ = &messages[n];
    open_is_new_ = true;
    Current = n;
    SetText(NewMemoryFileHook(kTextSizeHint));
    return true;
  }

  bool WriteMessage() override {
    if (open_ == nullptr) return false;
    if (write_status != 0 || (open_is_new_ && new_write_status != 0)) {
      Status = write_status != 0 ? write_status : new_write_status;
      return false;
    }
    const int32_t size = Text->GetSize();
    std::string bytes(static_cast<size_t>(size), '\0');
    Text->Seek(0);
    Text->Read(bytes.data(), static_cast<uint32_t>(size));
    open_->text = bytes;
    ++open_->writes;
    return true;
  }

  void GetOrigAddress(FidoAddress& addr) override {
    addr = open_->orig;
    MessageBase::GetOrigAddress(addr);
  }
  void GetDestAddress(FidoAddress& addr) override {
    addr = open_->dest;
    MessageBase::GetDestAddress(addr);
  }
  std::string GetFrom() override { return open_->from; }
  std::string GetTo() override { return open_->to; }
  std::string GetSubject() override { return open_->subject; }
  void SetFrom(const std::string& s) override { open_->from = s; }
  void SetTo(const std::string& s) override { open_->to = s; }
  void SetSubject(const std::string& s) override { open_->subject = s; }
  bool HasAttribute(uint32_t mask) override { return (open_->attributes & mask) == mask; }
  void SetAttribute(uint32_t mask, bool on) override {
    if (on) {
      open_->attributes |= mask;
    } else {
      open_->attributes &= ~mask;
    }
  }
  void GetDateWritten(MsgDateTime& when) override { when = open_->written; }
  void SetDateWritten(const MsgDateTime& when) override { open_->written = when; }
  void SetDateArrived(const MsgDateTime&) override {}

 private:
  FakeMessage* open_ = nullptr;
  bool open_is_new_ = false;
};

}  // namespace tolkar::test
