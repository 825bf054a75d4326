#pragma once

// The records of the JAM files, each encoded and decoded field by field in
// little-endian order (never by casting a struct over bytes), the name
// checksum, the subfield identifiers and the attribute mapping.
//
// Files of a base: <BasePath>JHR (base header, then message headers with
// their subfields), JDX (one index record per message number), JDT (the
// texts), JLR (lastread records). Offsets and lengths are held as signed
// 32-bit numbers: a value of 0x80000000 or above is an invalid offset, and
// 0xFFFFFFFF in a header offset marks a deleted message.

#include <array>
#include <cstdint>
#include <string_view>

namespace tolkar {

inline constexpr uint32_t kJamBaseHeaderSize = 1024;
inline constexpr uint32_t kJamMsgHeaderSize = 76;
inline constexpr uint32_t kJamSubfieldHeaderSize = 8;
// Room for the subfields of one message.
inline constexpr uint32_t kJamSubfieldArea = 12288;
// The fixed header and its subfield area, fetched with one read.
inline constexpr uint32_t kJamHeaderBufferSize = kJamMsgHeaderSize + kJamSubfieldArea;
inline constexpr uint32_t kJamIndexRecordSize = 8;
inline constexpr uint32_t kJamLastReadSize = 16;

// "None" in a checksum field; a deleted entry in HdrOffset.
inline constexpr uint32_t kJamNoCrc = 0xFFFFFFFF;
inline constexpr int32_t kJamDeletedOffset = -1;

inline constexpr std::array<uint8_t, 4> kJamSignature = {0x4A, 0x41, 0x4D, 0x00};

// Subfield identifiers (LoID).
inline constexpr uint16_t JamOAddress = 0;
inline constexpr uint16_t JamDAddress = 1;
inline constexpr uint16_t JamSenderName = 2;
inline constexpr uint16_t JamReceiverName = 3;
inline constexpr uint16_t JamMsgId = 4;
inline constexpr uint16_t JamReplyId = 5;
inline constexpr uint16_t JamSubject = 6;
inline constexpr uint16_t JamPid = 7;
inline constexpr uint16_t JamTrace = 8;
inline constexpr uint16_t JamEnclosedFile = 9;
inline constexpr uint16_t JamEnclosedFreq = 11;
inline constexpr uint16_t JamFtsKludge = 2000;
inline constexpr uint16_t JamSeenBy2D = 2001;
inline constexpr uint16_t JamPath2D = 2002;
inline constexpr uint16_t JamFlags = 2003;

// A subfield's identifier is 32 bits wide: LoID + 65536 * HiID. Only those
// whose HiID is 0 can be one of the identifiers above.
inline constexpr uint32_t JamSubfieldId(uint16_t lo_id, uint16_t hi_id) {
  return static_cast<uint32_t>(lo_id) + 65536u * hi_id;
}

// Whether this system turns the subfield into a field or a text line; the
// others (any with a HiID other than 0 among them) are carried over
// unchanged when a loaded message is stored.
bool JamSubfieldInterpreted(uint32_t id);

// JAM attribute bits.
inline constexpr uint32_t MSG_LOCAL = 0x00000001;
inline constexpr uint32_t MSG_INTRANSIT = 0x00000002;
inline constexpr uint32_t MSG_PRIVATE = 0x00000004;
inline constexpr uint32_t MSG_READ = 0x00000008;
inline constexpr uint32_t MSG_SENT = 0x00000010;
inline constexpr uint32_t MSG_KILLSENT = 0x00000020;
inline constexpr uint32_t MSG_HOLD = 0x00000080;
inline constexpr uint32_t MSG_CRASH = 0x00000100;
inline constexpr uint32_t MSG_FILEREQUEST = 0x00001000;
inline constexpr uint32_t MSG_FILEATTACH = 0x00002000;
inline constexpr uint32_t MSG_RECEIPTREQ = 0x00010000;
inline constexpr uint32_t MSG_CONFIRMREQ = 0x00020000;
inline constexpr uint32_t MSG_ORPHAN = 0x00040000;
// The kind of area a message belongs to; readers (offline readers, news
// gateways) tell local, echo and net mail apart by them.
inline constexpr uint32_t MSG_TYPELOCAL = 0x00800000;
inline constexpr uint32_t MSG_TYPEECHO = 0x01000000;
inline constexpr uint32_t MSG_TYPENET = 0x02000000;
// The message is deleted: its header (and its index entry, when that was
// not made 0xFFFFFFFF as well) names no message any more.
inline constexpr uint32_t MSG_DELETED = 0x80000000;

// The JAM bit of one interface attribute mask (only its low 16 bits are
// looked at). False, with `bit` 0, for a value that has none: 0x1000,
// 0x4000, 0x8000, combinations and zero.
bool MapJamAttribute(uint32_t value, uint32_t& bit);

// CRC-32 with the reflected polynomial 0xEDB88320, register started at
// 0xFFFFFFFF and not inverted at the end; A..Z are folded to a..z first,
// no other byte. The empty text gives 0xFFFFFFFF.
uint32_t NameCrc(std::string_view text);

// Little-endian access to a byte buffer; the caller guarantees the room.
uint16_t GetLe16(const uint8_t* p);
uint32_t GetLe32(const uint8_t* p);
void PutLe16(uint8_t* p, uint16_t v);
void PutLe32(uint8_t* p, uint32_t v);

// Offset 0 of the .JHR file.
struct JamBaseHeader {
  std::array<uint8_t, 4> Signature{};
  uint32_t DateCreated = 0;
  uint32_t ModCounter = 0;
  int32_t ActiveMsgs = 0;
  uint32_t PasswordCRC = 0;
  int32_t BaseMsgNum = 0;
  std::array<uint8_t, 1000> Reserved{};

  // kJamBaseHeaderSize bytes.
  void Encode(uint8_t* out) const;
  void Decode(const uint8_t* in);
};

// The fixed part of a message header; its subfields follow it directly.
struct JamMsgHeader {
  // Offset of Attribute in the fixed header, for writing it alone.
  static constexpr uint32_t kAttributeOffset = 52;

  std::array<uint8_t, 4> Signature{};
  uint16_t Revision = 0;
  uint16_t ReservedWord = 0;
  int32_t SubfieldLen = 0;
  uint32_t TimesRead = 0;
  uint32_t MSGIDcrc = 0;
  uint32_t REPLYcrc = 0;
  uint32_t ReplyTo = 0;
  uint32_t Reply1st = 0;
  uint32_t ReplyNext = 0;
  uint32_t DateWritten = 0;
  uint32_t DateReceived = 0;
  uint32_t DateProcessed = 0;
  uint32_t MessageNumber = 0;
  uint32_t Attribute = 0;
  uint32_t Attribute2 = 0;
  int32_t TxtOffset = 0;
  int32_t TxtLen = 0;
  uint32_t PasswordCRC = 0;
  uint32_t Cost = 0;

  // kJamMsgHeaderSize bytes.
  void Encode(uint8_t* out) const;
  void Decode(const uint8_t* in);

  friend bool operator==(const JamMsgHeader&, const JamMsgHeader&) = default;
};

// The 8-byte head of a subfield; DatLen data bytes follow it.
struct JamSubfieldHeader {
  uint16_t LoID = 0;
  uint16_t HiID = 0;
  uint32_t DatLen = 0;

  void Encode(uint8_t* out) const;
  void Decode(const uint8_t* in);
};

// One entry of the .JDX file.
struct JamIndexRecord {
  uint32_t UserCRC = 0;
  int32_t HdrOffset = 0;

  void Encode(uint8_t* out) const;
  void Decode(const uint8_t* in);
};

// One record of the .JLR file.
struct JamLastRead {
  uint32_t UserCRC = 0;
  int32_t UserID = 0;
  int32_t LastReadMsg = 0;
  int32_t HighReadMsg = 0;

  void Encode(uint8_t* out) const;
  void Decode(const uint8_t* in);
};

}  // namespace tolkar
