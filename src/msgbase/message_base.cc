#include "msgbase/message_base.h"

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "support/runtime.h"

namespace tolkar {

namespace {

// The text is read in pieces of this size; a line never has to fit in
// memory beyond the caller's buffer.
constexpr int32_t kReadBlock = 1024;

constexpr char kCR = '\r';
constexpr char kLF = '\n';

}  // namespace

MessageBase::MessageBase() = default;

MessageBase::MessageBase(FileObject* text) : Text(text) {}

MessageBase::~MessageBase() = default;

void MessageBase::SetText(std::unique_ptr<FileObject> text) {
  // The new text takes over before the old one is destroyed, so Text never
  // points at a released object.
  Text = text.get();
  owned_text_ = std::move(text);
}

void MessageBase::ReleaseText() {
  Text = nullptr;
  owned_text_.reset();
}

void MessageBase::StampDates() {
  MsgDateTime now;
  GetNow(now);
  SetDateWritten(now);
  SetDateArrived(now);
}

// ---------------------------------------------------------------------------
// Operations left to the formats.

bool MessageBase::Open(const std::string&) { RunTimeError217(); }
bool MessageBase::Create(const std::string&) { RunTimeError217(); }
bool MessageBase::Exists(const std::string&) { RunTimeError217(); }
void MessageBase::Close() { RunTimeError217(); }
bool MessageBase::MessageExists(int32_t) { RunTimeError217(); }
int32_t MessageBase::CurrentNumber() { RunTimeError217(); }
int32_t MessageBase::GetPosition() { RunTimeError217(); }
void MessageBase::SetPosition(int32_t) { RunTimeError217(); }
bool MessageBase::OpenMessage() { RunTimeError217(); }
bool MessageBase::OpenMessageHeader() { RunTimeError217(); }
bool MessageBase::CloseMessage() { RunTimeError217(); }
int32_t MessageBase::HighestNumber() { RunTimeError217(); }
int32_t MessageBase::MessageCount() { RunTimeError217(); }
std::string MessageBase::GetFrom() { RunTimeError217(); }
std::string MessageBase::GetTo() { RunTimeError217(); }
std::string MessageBase::GetSubject() { RunTimeError217(); }
void MessageBase::SetFrom(const std::string&) { RunTimeError217(); }
void MessageBase::SetTo(const std::string&) { RunTimeError217(); }
void MessageBase::SetSubject(const std::string&) { RunTimeError217(); }
bool MessageBase::HasAttribute(uint32_t) { RunTimeError217(); }
void MessageBase::SetAttribute(uint32_t, bool) { RunTimeError217(); }
void MessageBase::GetDateWritten(MsgDateTime&) { RunTimeError217(); }
void MessageBase::GetDateArrived(MsgDateTime&) { RunTimeError217(); }
void MessageBase::SetDateWritten(const MsgDateTime&) { RunTimeError217(); }
void MessageBase::SetDateArrived(const MsgDateTime&) { RunTimeError217(); }
bool MessageBase::WriteMessage() { RunTimeError217(); }
bool MessageBase::WriteHeader() { RunTimeError217(); }
bool MessageBase::StartNewMessage() { RunTimeError217(); }
bool MessageBase::DeleteMessage() { RunTimeError217(); }
int32_t MessageBase::GetLastRead(int32_t) { RunTimeError217(); }
void MessageBase::SetLastRead(int32_t, int32_t) { RunTimeError217(); }

// ---------------------------------------------------------------------------
// Navigation over message numbers: only MessageExists and HighestNumber are
// asked. Numbers are stepped in 64 bits so that the ends of the 32-bit range
// cannot overflow.

void MessageBase::SeekFrom(int32_t n) {
  Current = n == std::numeric_limits<int32_t>::min() ? n : n - 1;
  SeekNext();
}

void MessageBase::SeekNext() {
  for (;;) {
    const int64_t next = static_cast<int64_t>(Current) + 1;
    // HighestNumber is asked on every step: the base may grow meanwhile.
    if (next > HighestNumber()) {
      Current = 0;
      return;
    }
    Current = static_cast<int32_t>(next);
    if (MessageExists(Current)) return;
  }
}

void MessageBase::SeekPrior() {
  for (;;) {
    if (Current <= 1) {
      Current = 0;
      return;
    }
    --Current;
    if (MessageExists(Current)) return;
  }
}

bool MessageBase::SeekFound() { return Current != 0; }

// ---------------------------------------------------------------------------
// Line access to the text.

void MessageBase::ReadLineRaw(char* buf, uint16_t size) {
  // At most size - 1 characters and a NUL go into buf; without room for the
  // NUL the line is still read, and dropped.
  const uint32_t room = size > 0 ? size - 1u : 0u;
  uint32_t done = 0;
  if (size > 0) buf[0] = '\0';
  if (!HasText()) return;

  const int32_t t = TextSize();
  int32_t p = TextPos();
  std::array<char, kReadBlock> block;

  auto append = [&](const char* bytes, uint32_t len) {
    if (done >= room) return;
    const uint32_t take = len < room - done ? len : room - done;
    std::memcpy(buf + done, bytes, take);
    done += take;
    buf[done] = '\0';
  };

  while (p >= 0 && p < t) {
    const int32_t len = t - p < kReadBlock ? t - p : kReadBlock;
    // Bytes that a short read leaves untouched read as NUL, which ends the
    // line, rather than as what a previous block held.
    block.fill('\0');
    TextRead(block.data(), static_cast<uint16_t>(len));

    int32_t i = 0;
    while (i < len && block[i] != '\0' && block[i] != kCR) ++i;
    if (i < len) {
      append(block.data(), static_cast<uint32_t>(i));
      int32_t next = p + i + 1;
      if (block[i] == kCR) {
        if (i + 1 < len) {
          if (block[i + 1] == kLF) ++next;
        } else if (next < t) {
          // The CR ends the block: its LF, if any, is the first byte of
          // what follows and still belongs to this line end.
          char c = '\0';
          TextSeek(next);
          TextRead(&c, 1);
          if (c == kLF) ++next;
        }
      }
      TextSeek(next);
      return;
    }
    append(block.data(), static_cast<uint32_t>(len));
    p += len;
  }
}

std::string MessageBase::ReadLine() {
  std::array<char, kFindLineBuffer> buf;
  ReadLineRaw(buf.data(), kFindLineBuffer);
  return std::string(buf.data());
}

void MessageBase::WriteLineRaw(const char* text) {
  if (!HasText()) return;
  std::string line(text != nullptr ? text : "");
  line.push_back(kCR);
  Text->Write(line.data(), static_cast<uint32_t>(line.size()));
}

void MessageBase::WriteLine(const std::string& line) { WriteLineRaw(line.c_str()); }

bool MessageBase::TextEnd() {
  if (!HasText()) return true;
  // A position past the end (or a failed file's -1) counts as the end, so
  // that no "read until the end" loop can run for ever.
  const int32_t p = TextPos();
  return p < 0 || p >= TextSize();
}

void MessageBase::TextSeek(int32_t pos) {
  if (HasText()) Text->Seek(pos);
}

int32_t MessageBase::TextPos() { return HasText() ? Text->GetPos() : 0; }

int32_t MessageBase::TextSize() { return HasText() ? Text->GetSize() : 0; }

void MessageBase::TextTruncate() {
  if (HasText()) Text->Truncate();
}

void MessageBase::TextRead(void* buf, uint16_t count) {
  if (HasText()) {
    Text->Read(buf, count);
  } else if (count > 0) {
    std::memset(buf, 0, count);
  }
}

void MessageBase::TextWrite(const void* buf, uint16_t count) {
  if (HasText()) Text->Write(buf, count);
}

FileObject* MessageBase::GetText() { return Text; }

// ---------------------------------------------------------------------------
// Type flags.

void MessageBase::SetTypeFlag(uint32_t mask, bool on) {
  if (on) {
    TypeFlags |= mask;
  } else {
    TypeFlags &= ~mask;
  }
}

bool MessageBase::HasTypeFlag(uint32_t mask) { return (TypeFlags & mask) == mask; }

void MessageBase::SetMailType(uint8_t kind) {
  SetTypeFlag(TypeNetmail, kind == 0);
  SetTypeFlag(TypeEchomail, kind == 1);
  SetTypeFlag(TypeLocal, kind == 2);
}

}  // namespace tolkar
