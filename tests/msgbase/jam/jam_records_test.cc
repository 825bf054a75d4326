// The JAM records, the name checksum and the attribute table, against
// bytes written down from the layout.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/jam/jam_records.h"
#include "testutil/byte_writer.h"
#include "testutil/jam_reader.h"

namespace tolkar::test {
namespace {

// Checks the JAM name checksum, the attribute mapping and the fixed-size records against literal
// values and bytes, so that the expectations don't come from the code under test. The tests share
// no state and can run in any order. Where a record is tested both ways, its bytes are decoded,
// the fields compared, and the record encoded into a fresh zeroed buffer. Both halves are needed:
// a round trip alone would pass if Decode and Encode agreed on the same wrong offset.
TEST(JamNameCrcTest, KnownValues) {
  struct Case {
    std::string text;
    uint32_t crc;
  };
  // The checksum lacks the final inversion of the ordinary CRC-32: "abc" has 0x352441C2 there,
  // whose complement is 0xCADBBE3D. "ABC" shares it because letters are folded to lower case
  // first.
  const Case cases[] = {
      {"", 0xFFFFFFFF},
      {"abc", 0xCADBBE3D},
      {"ABC", 0xCADBBE3D},
      // The complement of the ordinary CRC-32 of "123456789" (0xCBF43926).
      {"123456789", 0x340BC6D9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NameCrc(c.text), c.crc);
  }
}

TEST(JamNameCrcTest, FoldsOnlyAsciiCapitals) {
  EXPECT_EQ(NameCrc("Sysop"), NameCrc("SYSOP"));
  EXPECT_EQ(NameCrc("Sysop"), NameCrc("sysop"));
  // Bytes of code page 866 (capital and small A of Cyrillic) stay apart.
  EXPECT_NE(NameCrc("\x80"), NameCrc("\xA0"));
  // The tests' own checksum agrees on every single byte.
  for (int b = 0; b < 256; ++b) {
    // The count constructor keeps b = 0 as a string of one NUL byte; building it from a C string
    // would give an empty one.
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(NameCrc(one), JamNameCrc(one)) << b;
  }
}

TEST(JamAttributeTest, TableAndUnknownValues) {
  struct Row {
    uint32_t value;
    uint32_t bit;
  };
  const Row rows[] = {
      {0x0001, 0x00000004}, {0x0002, 0x00000100}, {0x0004, 0x00000008}, {0x0008, 0x00000010},
      {0x0010, 0x00002000}, {0x0020, 0x00000002}, {0x0040, 0x00040000}, {0x0080, 0x00000020},
      {0x0100, 0x00000001}, {0x0200, 0x00000080}, {0x0400, 0x00001000}, {0x0800, 0x00010000},
      {0x2000, 0x00020000},
      // Only the low 16 bits are looked at.
      {0x10002, 0x00000100},
  };
  for (const Row& r : rows) {
    // A marker that matches no row, so a call that returns true without setting the bit still
    // fails.
    uint32_t bit = 0xDEAD;
    EXPECT_TRUE(MapJamAttribute(r.value, bit)) << std::hex << r.value;
    EXPECT_EQ(bit, r.bit) << std::hex << r.value;
  }
  // 0x0003 joins two known values and is still refused: the value is matched as a whole, not bit
  // by bit. 0x10000 is zero in its low 16 bits.
  for (uint32_t none : {0x0000u, 0x1000u, 0x4000u, 0x8000u, 0x0003u, 0x10000u}) {
    uint32_t bit = 0xDEAD;
    EXPECT_FALSE(MapJamAttribute(none, bit)) << std::hex << none;
  }
}

TEST(JamRecordsTest, BaseHeaderFieldsAtTheirOffsets) {
  ByteWriter w;
  w.Raw("JAM").U8(0).U32(0x11223344).U32(7).U32(3).U32(0xFFFFFFFF).U32(1);
  std::vector<uint8_t> reserved(1000);
  // Neighbouring bytes differ, so a reserved block shifted by one byte would not compare equal.
  for (size_t i = 0; i < reserved.size(); ++i) reserved[i] = static_cast<uint8_t>(i * 7);
  w.Raw(reserved);
  // 4 signature bytes, five 4-byte fields and 1000 reserved bytes. Decode gets a bare pointer
  // without a length, so the size must be right before the call.
  ASSERT_EQ(w.size(), 1024u);

  JamBaseHeader h;
  h.Decode(w.bytes().data());
  EXPECT_EQ(h.DateCreated, 0x11223344u);
  EXPECT_EQ(h.ModCounter, 7u);
  EXPECT_EQ(h.ActiveMsgs, 3);
  EXPECT_EQ(h.PasswordCRC, 0xFFFFFFFFu);
  EXPECT_EQ(h.BaseMsgNum, 1);
  // The reserved bytes come back unchanged.
  std::vector<uint8_t> out(1024);
  h.Encode(out.data());
  EXPECT_EQ(out, w.bytes());
}

TEST(JamRecordsTest, MessageHeaderFieldsAtTheirOffsets) {
  ByteWriter w;
  w.Raw("JAM").U8(0).U16(1).U16(0x0203);
  // Field v consists of four bytes equal to v, so a read that straddles two fields gives a mixed
  // value.
  for (uint32_t v = 1; v <= 17; ++v) w.U32(0x01010101u * v);
  ASSERT_EQ(w.size(), 76u);
  JamMsgHeader h;
  h.Decode(w.bytes().data());
  EXPECT_EQ(h.Revision, 1);
  EXPECT_EQ(h.ReservedWord, 0x0203);
  // Listed in file order, which the loop below relies on. Attribute, at index 11, lies at offset 8
  // + 11 * 4 = 52 and must read 0x0C0C0C0C.
  const uint32_t fields[] = {static_cast<uint32_t>(h.SubfieldLen), h.TimesRead, h.MSGIDcrc, h.REPLYcrc,
                             h.ReplyTo, h.Reply1st, h.ReplyNext, h.DateWritten, h.DateReceived,
                             h.DateProcessed, h.MessageNumber, h.Attribute, h.Attribute2,
                             static_cast<uint32_t>(h.TxtOffset), static_cast<uint32_t>(h.TxtLen),
                             h.PasswordCRC, h.Cost};
  for (uint32_t i = 0; i < 17; ++i) EXPECT_EQ(fields[i], 0x01010101u * (i + 1)) << "field " << i;
  std::vector<uint8_t> out(76);
  h.Encode(out.data());
  EXPECT_EQ(out, w.bytes());
}

TEST(JamRecordsTest, SubfieldIndexAndLastReadRecords) {
  // A SENDERNAME subfield "Sysop": 02 00 00 00 05 00 00 00, then the name.
  const std::array<uint8_t, 8> sender = {0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  JamSubfieldHeader s;
  // HiID is left unset; the zero bytes expected at offset 2 depend on its default.
  s.LoID = JamSenderName;
  s.DatLen = 5;
  std::array<uint8_t, 8> out{};
  s.Encode(out.data());
  EXPECT_EQ(out, sender);
  // HiID is decoded but a subfield is known by LoID alone.
  const std::array<uint8_t, 8> subject_hi5 = {0x06, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00};
  s.Decode(subject_hi5.data());
  EXPECT_EQ(s.LoID, JamSubject);
  EXPECT_EQ(s.HiID, 5);
  EXPECT_EQ(s.DatLen, 3u);

  const std::array<uint8_t, 8> deleted = {0x3D, 0xBE, 0xDB, 0xCA, 0xFF, 0xFF, 0xFF, 0xFF};
  JamIndexRecord idx;
  idx.Decode(deleted.data());
  EXPECT_EQ(idx.UserCRC, 0xCADBBE3Du);
  EXPECT_EQ(idx.HdrOffset, kJamDeletedOffset);

  ByteWriter lr;
  lr.U32(9).U32(9).U32(12).U32(15);
  JamLastRead rec;
  rec.Decode(lr.bytes().data());
  EXPECT_EQ(rec.UserID, 9);
  EXPECT_EQ(rec.LastReadMsg, 12);
  EXPECT_EQ(rec.HighReadMsg, 15);
  std::vector<uint8_t> back(16);
  rec.Encode(back.data());
  // Also covers the record's first word, which no check above reads.
  EXPECT_EQ(back, lr.bytes());
}

}  // namespace
}  // namespace tolkar::test
