/*
 * Converts the fixed records of a JAM base between structs and their little-endian bytes on disk,
 * and holds the tables for attribute bits and name checksums. Each Encode and its Decode name the
 * same offsets, so a field moved in one must move in the other. All of them go through the byte
 * helpers, which makes the layout independent of struct padding and of the machine's byte order.
 * The records do no file access and no checking: the caller supplies a buffer of the full record
 * size and judges signatures, offsets and lengths itself.
 */
#include "msgbase/jam/jam_records.h"

#include <cstring>

#include "support/text.h"

namespace tolkar {

namespace {

// Builds the byte-wise table of the reflected CRC-32: each entry is its index put through eight
// shift steps, low bit first. Index 0 gives 0, index 1 gives 0x77073096.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

struct AttributeRow {
  uint32_t value;
  uint32_t bit;
};

// Pairs an interface mask with its JAM bit. 0x1000 has no row, so the lookup fails for it.
constexpr AttributeRow kAttributeTable[] = {
    {0x0001, MSG_PRIVATE},    {0x0002, MSG_CRASH},       {0x0004, MSG_READ},
    {0x0008, MSG_SENT},       {0x0010, MSG_FILEATTACH},  {0x0020, MSG_INTRANSIT},
    {0x0040, MSG_ORPHAN},     {0x0080, MSG_KILLSENT},    {0x0100, MSG_LOCAL},
    {0x0200, MSG_HOLD},       {0x0400, MSG_FILEREQUEST}, {0x0800, MSG_RECEIPTREQ},
    {0x2000, MSG_CONFIRMREQ},
};

// Fields of 2^31 or more come out negative; an offset stored as 0xFFFFFFFF reads as -1.
int32_t GetLe32s(const uint8_t* p) { return static_cast<int32_t>(GetLe32(p)); }
void PutLe32s(uint8_t* p, int32_t v) { PutLe32(p, static_cast<uint32_t>(v)); }

}  // namespace

bool JamSubfieldInterpreted(uint32_t id) {
  // A HiID of 1 with a LoID of 6 makes 65542, which must not pass for subfield 6.
  if (id > 0xFFFF) return false;
  switch (id) {
    case JamOAddress:
    case JamDAddress:
    case JamSenderName:
    case JamReceiverName:
    case JamMsgId:
    case JamReplyId:
    case JamSubject:
    case JamPid:
    case JamTrace:
    case JamEnclosedFile:
    case JamEnclosedFreq:
    case JamFtsKludge:
    case JamSeenBy2D:
    case JamPath2D:
    case JamFlags:
      return true;
    default:
      return false;
  }
}

bool MapJamAttribute(uint32_t value, uint32_t& bit) {
  // Only the low 16 bits are compared, and as a whole: 0x10001 finds the row of 0x0001, while the
  // combined mask 0x0003 finds none.
  const uint32_t low = value & 0xFFFF;
  for (const auto& row : kAttributeTable) {
    if (row.value == low) {
      bit = row.bit;
      return true;
    }
  }
  bit = 0;
  return false;
}

// Folding the case first gives "Sysop" and "SYSOP" one checksum. The register is returned without
// the final inversion of the common CRC-32, so empty text yields 0xFFFFFFFF; adding the inversion
// would break matches with stored values.
uint32_t NameCrc(std::string_view text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : text) {
    const uint8_t b = LowerCaseAscii(static_cast<unsigned char>(ch));
    crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t GetLe32(const uint8_t* p) {
  // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 as a
  // signed int would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

void JamBaseHeader::Encode(uint8_t* out) const {
  std::memcpy(out, Signature.data(), 4);
  PutLe32(out + 4, DateCreated);
  PutLe32(out + 8, ModCounter);
  PutLe32s(out + 12, ActiveMsgs);
  PutLe32(out + 16, PasswordCRC);
  PutLe32s(out + 20, BaseMsgNum);
  std::memcpy(out + 24, Reserved.data(), Reserved.size());
}

void JamBaseHeader::Decode(const uint8_t* in) {
  std::memcpy(Signature.data(), in, 4);
  DateCreated = GetLe32(in + 4);
  ModCounter = GetLe32(in + 8);
  ActiveMsgs = GetLe32s(in + 12);
  PasswordCRC = GetLe32(in + 16);
  BaseMsgNum = GetLe32s(in + 20);
  std::memcpy(Reserved.data(), in + 24, Reserved.size());
}

// The last field starts at 72, so the buffer needs 76 bytes; the subfields follow separately.
void JamMsgHeader::Encode(uint8_t* out) const {
  std::memcpy(out, Signature.data(), 4);
  PutLe16(out + 4, Revision);
  PutLe16(out + 6, ReservedWord);
  PutLe32s(out + 8, SubfieldLen);
  PutLe32(out + 12, TimesRead);
  PutLe32(out + 16, MSGIDcrc);
  PutLe32(out + 20, REPLYcrc);
  PutLe32(out + 24, ReplyTo);
  PutLe32(out + 28, Reply1st);
  PutLe32(out + 32, ReplyNext);
  PutLe32(out + 36, DateWritten);
  PutLe32(out + 40, DateReceived);
  PutLe32(out + 44, DateProcessed);
  PutLe32(out + 48, MessageNumber);
  PutLe32(out + 52, Attribute);
  PutLe32(out + 56, Attribute2);
  PutLe32s(out + 60, TxtOffset);
  PutLe32s(out + 64, TxtLen);
  PutLe32(out + 68, PasswordCRC);
  PutLe32(out + 72, Cost);
}

void JamMsgHeader::Decode(const uint8_t* in) {
  std::memcpy(Signature.data(), in, 4);
  Revision = GetLe16(in + 4);
  ReservedWord = GetLe16(in + 6);
  SubfieldLen = GetLe32s(in + 8);
  TimesRead = GetLe32(in + 12);
  MSGIDcrc = GetLe32(in + 16);
  REPLYcrc = GetLe32(in + 20);
  ReplyTo = GetLe32(in + 24);
  Reply1st = GetLe32(in + 28);
  ReplyNext = GetLe32(in + 32);
  DateWritten = GetLe32(in + 36);
  DateReceived = GetLe32(in + 40);
  DateProcessed = GetLe32(in + 44);
  MessageNumber = GetLe32(in + 48);
  Attribute = GetLe32(in + 52);
  Attribute2 = GetLe32(in + 56);
  TxtOffset = GetLe32s(in + 60);
  TxtLen = GetLe32s(in + 64);
  PasswordCRC = GetLe32(in + 68);
  Cost = GetLe32(in + 72);
}

void JamSubfieldHeader::Encode(uint8_t* out) const {
  PutLe16(out, LoID);
  PutLe16(out + 2, HiID);
  PutLe32(out + 4, DatLen);
}

void JamSubfieldHeader::Decode(const uint8_t* in) {
  LoID = GetLe16(in);
  HiID = GetLe16(in + 2);
  DatLen = GetLe32(in + 4);
}

// Eight bytes a record, so the entry at position k starts at byte 8 * k of the index.
void JamIndexRecord::Encode(uint8_t* out) const {
  PutLe32(out, UserCRC);
  PutLe32s(out + 4, HdrOffset);
}

void JamIndexRecord::Decode(const uint8_t* in) {
  UserCRC = GetLe32(in);
  HdrOffset = GetLe32s(in + 4);
}

void JamLastRead::Encode(uint8_t* out) const {
  PutLe32(out, UserCRC);
  PutLe32s(out + 4, UserID);
  PutLe32s(out + 8, LastReadMsg);
  PutLe32s(out + 12, HighReadMsg);
}

void JamLastRead::Decode(const uint8_t* in) {
  UserCRC = GetLe32(in);
  UserID = GetLe32s(in + 4);
  LastReadMsg = GetLe32s(in + 8);
  HighReadMsg = GetLe32s(in + 12);
}

}  // namespace tolkar
