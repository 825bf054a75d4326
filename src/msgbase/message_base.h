#pragma once

// The one interface through which the application reads and writes
// messages, whatever the storage format.
//
// A message is a header that each format keeps in its own fields, plus a
// text held in a FileObject (normally a MemoryFile): control lines that
// begin with 0x01, then the body, lines separated by one CR. When reading, a
// NUL also ends a line and a LF right after a CR belongs to the line end.
//
// The 69 virtual operations keep their fixed slot order (the slot number is
// given before each). Operations marked "format" are left to the formats:
// called on a class that does not provide them they stop the program with
// run-time error 217. Failures are reported by results and by Status;
// nothing is thrown.
//
// A base whose text is absent (no message open, or a failed
// StartNewMessage) ignores the text and control-line operations: reads give
// empty lines, TextEnd is true, sizes and positions are 0.

#include <cstdint>
#include <memory>
#include <string>

#include "support/date_time.h"
#include "support/fido_address.h"
#include "support/file_object.h"

namespace tolkar {

// Attribute masks of the interface; each format maps them to its own bits.
inline constexpr uint32_t AttrPrivate = 0x0001;
inline constexpr uint32_t AttrCrash = 0x0002;
inline constexpr uint32_t AttrReceived = 0x0004;
inline constexpr uint32_t AttrSent = 0x0008;
inline constexpr uint32_t AttrFileAttached = 0x0010;
inline constexpr uint32_t AttrInTransit = 0x0020;
inline constexpr uint32_t AttrOrphan = 0x0040;
inline constexpr uint32_t AttrKillSent = 0x0080;
inline constexpr uint32_t AttrLocal = 0x0100;
inline constexpr uint32_t AttrHold = 0x0200;
inline constexpr uint32_t AttrFileRequest = 0x0400;
inline constexpr uint32_t AttrReturnReceiptRequest = 0x0800;
inline constexpr uint32_t AttrIsReturnReceipt = 0x1000;
inline constexpr uint32_t AttrAuditRequest = 0x2000;
inline constexpr uint32_t AttrFileUpdateRequest = 0x4000;
inline constexpr uint32_t AttrScanned = 0x8000;

// Mail type flags.
inline constexpr uint32_t TypeNetmail = 1;
inline constexpr uint32_t TypeEchomail = 2;
inline constexpr uint32_t TypeLocal = 4;

// Line buffer sizes of the shared operations.
inline constexpr uint16_t kFindLineBuffer = 256;
inline constexpr uint16_t kEditLineBuffer = 16384;

class MessageBase {
 public:
  // Init: Status 0, not opened, no type flags, no text.
  MessageBase();
  // InitOverText: a base used only for the shared text and control-line
  // operations over `text`, which stays owned by the caller.
  explicit MessageBase(FileObject* text);
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;

  // 0 Done. Formats close what they hold in their destructors.
  virtual ~MessageBase();
  // 1 format: opens an existing base.
  virtual bool Open(const std::string& path);
  // 2 format: creates the base where missing, then opens it.
  virtual bool Create(const std::string& path);
  // 3 format: whether a base of this format exists at `path`.
  virtual bool Exists(const std::string& path);
  // 4 format: closes the base and releases its files.
  virtual void Close();
  // 5 format.
  virtual bool MessageExists(int32_t n);
  // 6 format (every format returns Current).
  virtual int32_t CurrentNumber();
  // 7 shared: makes the first existing message numbered n or higher current.
  virtual void SeekFrom(int32_t n);
  // 8 shared: the next existing message, or Current 0 past HighestNumber.
  virtual void SeekNext();
  // 9 shared: the previous existing message, or Current 0 below 1.
  virtual void SeekPrior();
  // 10 shared: Current != 0.
  virtual bool SeekFound();
  // 11 format: an opaque position of the format.
  virtual int32_t GetPosition();
  // 12 format.
  virtual void SetPosition(int32_t pos);
  // 13 format: loads header and whole text of the current message; leaves
  // the text positioned at 0.
  virtual bool OpenMessage();
  // 14 format: loads the header and only the leading control lines.
  virtual bool OpenMessageHeader();
  // 15 format: releases the current text; false when none was open.
  virtual bool CloseMessage();
  // 16 format.
  virtual int32_t HighestNumber();
  // 17 format.
  virtual int32_t MessageCount();
  // 18..20 format.
  virtual std::string GetFrom();
  virtual std::string GetTo();
  virtual std::string GetSubject();
  // 21..23 shared defaults read the control lines; formats override.
  virtual void GetOrigAddress(FidoAddress& addr);
  virtual void GetDestAddress(FidoAddress& addr);
  virtual void GetAddresses(FidoAddress& orig, FidoAddress& dest);
  // 24..26 format.
  virtual void SetFrom(const std::string& name);
  virtual void SetTo(const std::string& name);
  virtual void SetSubject(const std::string& subject);
  // 27 shared: writes the MSGID line (serial kept unless fresh_msgid or
  // absent) and, for netmail bases, INTL and FMPT.
  virtual void SetOrigAddress(const FidoAddress& addr, bool fresh_msgid);
  // 28 shared: netmail bases only, INTL and TOPT.
  virtual void SetDestAddress(const FidoAddress& addr);
  // 29 shared: SetOrigAddress, then SetDestAddress.
  virtual void SetAddresses(const FidoAddress& orig, const FidoAddress& dest,
                            bool fresh_msgid);
  // 30 shared: the next line into buf, at most size - 1 bytes and a NUL; the
  // rest of an over-long line is read and dropped.
  virtual void ReadLineRaw(char* buf, uint16_t size);
  // 31 shared: ReadLineRaw with a 256-byte buffer.
  virtual std::string ReadLine();
  // 32 shared: the bytes up to the NUL, then one CR.
  virtual void WriteLineRaw(const char* text);
  // 33 shared.
  virtual void WriteLine(const std::string& line);
  // 34..40 shared: the text's Seek, GetPos, GetSize, Truncate, Read, Write.
  virtual bool TextEnd();
  virtual void TextSeek(int32_t pos);
  virtual int32_t TextPos();
  virtual int32_t TextSize();
  virtual void TextTruncate();
  virtual void TextRead(void* buf, uint16_t count);
  virtual void TextWrite(const void* buf, uint16_t count);
  // 41, 42 format: one interface attribute mask at a time.
  virtual bool HasAttribute(uint32_t mask);
  virtual void SetAttribute(uint32_t mask, bool on);
  // 43..46 format.
  virtual void GetDateWritten(MsgDateTime& when);
  virtual void GetDateArrived(MsgDateTime& when);
  virtual void SetDateWritten(const MsgDateTime& when);
  virtual void SetDateArrived(const MsgDateTime& when);
  // 47 format: stores header and text of the current message.
  virtual bool WriteMessage();
  // 48 format: rewrites only the header.
  virtual bool WriteHeader();
  // 49 shared: the first line starting with prefix (byte for byte); sets
  // FoundStart/FoundEnd.
  virtual bool FindLineRaw(const char* prefix, char* buf, uint16_t size);
  // 50 shared: `line` gets the last line read, found or not.
  virtual bool FindLine(const std::string& prefix, std::string& line);
  // 51, 52 shared: replaces the first line starting with prefix, or inserts
  // `line` as a control line.
  virtual void ReplaceLineRaw(const char* prefix, const char* line);
  virtual void ReplaceLine(const std::string& prefix, const std::string& line);
  // 53, 54 shared: removes the first line starting with prefix.
  virtual void DeleteLineRaw(const char* prefix);
  virtual void DeleteLine(const std::string& prefix);
  // 55, 56 shared: inserts a control line at KludgeEndPos.
  virtual void InsertKludgeRaw(const char* line);
  virtual void InsertKludge(const std::string& line);
  // 57 shared: the text object, or nullptr.
  virtual FileObject* GetText();
  // 58, 59 shared.
  virtual void SetTypeFlag(uint32_t mask, bool on);
  virtual bool HasTypeFlag(uint32_t mask);
  // 60, 61 shared: take an address from one control line.
  virtual void ParseOrigLine(const std::string& line, FidoAddress& addr);
  virtual void ParseDestLine(const std::string& line, FidoAddress& addr);
  // 62 format: a new, empty current message to compose.
  virtual bool StartNewMessage();
  // 63 format.
  virtual bool DeleteMessage();
  // 64, 65 format.
  virtual int32_t GetLastRead(int32_t user);
  virtual void SetLastRead(int32_t user, int32_t n);
  // 66 shared: 0 netmail, 1 echomail, 2 local, anything else clears.
  virtual void SetMailType(uint8_t kind);
  // 67 shared: " * Origin: " + text + " (" + address + ")", at most 79 bytes.
  virtual void WriteOriginLine(const FidoAddress& addr, const std::string& text);
  // 68 shared: where the control-line block ends.
  virtual int32_t KludgeEndPos();

  // Not virtual: SetDateWritten and SetDateArrived with the clock's now.
  void StampDates();

  int32_t Status = 0;
  bool Opened = false;
  uint32_t TypeFlags = 0;
  int32_t Current = 0;
  int32_t FoundStart = 0;
  int32_t FoundEnd = 0;
  // A disagreement in the base's own records that the format met and
  // worked around in memory without writing it (a count in a base header
  // that the index does not bear out, an index made anew from the headers),
  // as one line of text without a line end, for the application to report
  // once; empty when there is none. Open clears it; a format that learns
  // more while the base is walked adds to it then.
  std::string Notice;

 protected:
  // The text of the current message. Formats give it an owned object with
  // SetText and drop it with ReleaseText; a base made over a text only
  // borrows it.
  FileObject* Text = nullptr;
  void SetText(std::unique_ptr<FileObject> text);
  void ReleaseText();
  bool HasText() const { return Text != nullptr; }

 private:
  std::unique_ptr<FileObject> owned_text_;
};

}  // namespace tolkar
