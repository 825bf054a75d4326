// The Squish records against bytes laid out by hand from the published
// layout.

#include "msgbase/squish/squish_records.h"

#include <gtest/gtest.h>

#include <vector>

#include "msgbase/message_base.h"
#include "testutil/byte_writer.h"
#include "testutil/squish_layout.h"

namespace tolkar {
namespace {

using test::ByteWriter;

// The order of the writes is the layout: two 16-bit and five 32-bit values take 24 bytes, so the
// path field starts at 24 and its 80 bytes end before 104. The numbers all differ, so a field read
// from a neighbour's place fails its check.
TEST(SquishRecords, BaseHeaderFieldsSitAtTheirOffsets) {
  ByteWriter w;
  w.U16(256).U16(0x0102).U32(3).U32(4).U32(5).U32(6).U32(7).Fixed("C:\\MAIL\\ECHO", 80)
      .U32(1000).U32(2000).U32(3000).U32(4000).U32(5000).U32(65535).U16(32767).U16(28);
  // The reserved tail, bytes 132 to 255, holds 1 to 124 instead of zeros, so a byte that Encode
  // leaves out shows against the zeroed output buffer.
  for (int i = 0; i < 124; ++i) w.U8(static_cast<uint8_t>(i + 1));
  ASSERT_EQ(w.size(), kSquishBaseHeaderSize);

  const SquishBaseHeader h = SquishBaseHeader::Decode(w.bytes().data());
  EXPECT_EQ(h.len, 256);
  EXPECT_EQ(h.rsvd1, 0x0102);
  EXPECT_EQ(h.num_msg, 3u);
  EXPECT_EQ(h.high_msg, 4u);
  EXPECT_EQ(h.skip_msg, 5u);
  EXPECT_EQ(h.high_water, 6u);
  EXPECT_EQ(h.uid, 7u);
  EXPECT_EQ(GetField(h.base), "C:\\MAIL\\ECHO");
  EXPECT_EQ(h.begin_frame, 1000u);
  EXPECT_EQ(h.last_frame, 2000u);
  EXPECT_EQ(h.free_frame, 3000u);
  EXPECT_EQ(h.last_free_frame, 4000u);
  EXPECT_EQ(h.end_frame, 5000u);
  EXPECT_EQ(h.max_msg, 65535u);
  EXPECT_EQ(h.keep_days, 32767);
  EXPECT_EQ(h.sz_sqhdr, 28);

  // Written back, every byte is the same, reserved ones included.
  std::vector<uint8_t> out(kSquishBaseHeaderSize);
  h.Encode(out.data());
  EXPECT_EQ(out, w.bytes());
}

// With no frames yet, the four frame links are 0, uid starts at 1, and end_frame is 256, right
// behind the header itself, where the first frame can go.
TEST(SquishRecords, NewBaseHeaderHasTheValuesOfAnEmptyBase) {
  ByteWriter w;
  w.U16(256).U16(0).U32(0).U32(0).U32(0).U32(0).U32(1).Fixed("C:\\MAIL\\ECHO", 80)
      .U32(0).U32(0).U32(0).U32(0).U32(256).U32(65535).U16(32767).U16(28).Zeros(124);
  std::vector<uint8_t> out(kSquishBaseHeaderSize);
  SquishBaseHeader::NewBase("C:\\MAIL\\ECHO").Encode(out.data());
  EXPECT_EQ(out, w.bytes());

  // The base path is kept to 79 bytes and a NUL.
  const std::string long_path(100, 'p');
  SquishBaseHeader::NewBase(long_path).Encode(out.data());
  // The path field is bytes 24 to 103, so 79 of the 100 characters fit and byte 103 is left for
  // the NUL.
  EXPECT_EQ(std::string(out.begin() + 24, out.begin() + 103), std::string(79, 'p'));
  EXPECT_EQ(out[103], 0);
}

TEST(SquishRecords, FrameHeaderAndIndexRecordFields) {
  ByteWriter f;
  f.U32(kSquishFrameId).U32(11).U32(22).U32(33).U32(44).U32(55).U16(1).U16(0x7777);
  ASSERT_EQ(f.size(), kSquishFrameHeaderSize);
  // The id is stored low byte first. These two checks pin the constant itself; the round trip
  // below has kSquishFrameId on both sides and would pass with a wrong value.
  EXPECT_EQ(f.bytes()[0], 0x53);  // the id reads 53 44 AE AF
  EXPECT_EQ(f.bytes()[3], 0xAF);
  const FrameHeader h = FrameHeader::Decode(f.bytes().data());
  EXPECT_EQ(h.id, kSquishFrameId);
  EXPECT_EQ(h.next_frame, 11u);
  EXPECT_EQ(h.prev_frame, 22u);
  EXPECT_EQ(h.frame_length, 33u);
  EXPECT_EQ(h.msg_length, 44u);
  EXPECT_EQ(h.clen, 55u);
  EXPECT_EQ(h.frame_type, 1);
  EXPECT_EQ(h.rsvd, 0x7777);
  std::vector<uint8_t> out(kSquishFrameHeaderSize);
  h.Encode(out.data());
  EXPECT_EQ(out, f.bytes());

  // The hash is made of four different bytes, so a wrong byte order cannot go unnoticed as it
  // could with a small number.
  ByteWriter r;
  r.U32(256).U32(9).U32(0x12345678);
  const IndexRecord rec = IndexRecord::Decode(r.bytes().data());
  EXPECT_EQ(rec.ofs, 256u);
  EXPECT_EQ(rec.umsgid, 9u);
  EXPECT_EQ(rec.hash, 0x12345678u);
  std::vector<uint8_t> rout(kSquishIndexRecordSize);
  rec.Encode(rout.data());
  EXPECT_EQ(rout, r.bytes());
}

// The widths add up to 238 bytes: 148 for attr and the three text fields, 16 for the two
// addresses, 8 for the dates, 2 for utc_ofs, 4 for replyto, 36 for the replies, 4 for umsgid and
// 20 for the date text. A changed width shifts everything behind it.
TEST(SquishRecords, XmsgFieldsSitAtTheirOffsets) {
  ByteWriter w;
  w.U32(0x20003).Fixed("From Name", 36).Fixed(std::string(36, 'T'), 36).Fixed("Subject", 72);
  w.U16(2).U16(5020).U16(1).U16(0xFFFF);  // orig, point -1
  w.U16(1).U16(2).U16(3).U16(4);          // dest
  w.U16(0x2665).U16(0x3884);              // date_written
  w.U16(0x2666).U16(0x3885);              // date_arrived
  w.U16(0xFFC4);                          // utc_ofs -60
  w.U32(77);                              // replyto
  for (uint32_t i = 1; i <= 9; ++i) w.U32(100 + i);
  w.U32(42).Fixed("05 Mar 99  07:04:08", 20);
  ASSERT_EQ(w.size(), kSquishXmsgSize);

  const Xmsg x = Xmsg::Decode(w.bytes().data());
  EXPECT_EQ(x.attr, 0x20003u);
  EXPECT_EQ(GetField(x.from), "From Name");
  // A field without a NUL is read over its whole width.
  EXPECT_EQ(GetField(x.to), std::string(36, 'T'));
  EXPECT_EQ(GetField(x.subj), "Subject");
  EXPECT_EQ(x.orig, (FidoAddress{2, 5020, 1, -1}));
  EXPECT_EQ(x.dest, (FidoAddress{1, 2, 3, 4}));
  EXPECT_EQ(x.date_written.Date, 0x2665);
  EXPECT_EQ(x.date_written.Time, 0x3884);
  EXPECT_EQ(x.date_arrived.Date, 0x2666);
  EXPECT_EQ(x.date_arrived.Time, 0x3885);
  EXPECT_EQ(x.utc_ofs, -60);
  EXPECT_EQ(x.replyto, 77u);
  EXPECT_EQ(x.replies[0], 101u);
  EXPECT_EQ(x.replies[8], 109u);
  EXPECT_EQ(x.umsgid, 42u);
  EXPECT_EQ(GetField(x.ftsc_date), "05 Mar 99  07:04:08");
  std::vector<uint8_t> out(kSquishXmsgSize);
  // Decode and Encode have to carry the raw field bytes: the 36 characters of `to` come back
  // without a NUL, where SetField would have cut them to 35.
  x.Encode(out.data());
  EXPECT_EQ(out, w.bytes());
}

TEST(SquishRecords, TextFieldsAreWrittenAsWidthLessOneAndANul) {
  SquishText<36> field;
  // The filler makes a byte that SetField does not write visible.
  field.fill('x');
  SetField(field, std::string(50, 'a'));
  EXPECT_EQ(GetField(field), std::string(35, 'a'));
  EXPECT_EQ(field[35], '\0');
  // A shorter text over a longer one must clear the rest of the field, or the old letters would
  // end up in the stored record.
  SetField(field, "ab");
  EXPECT_EQ(GetField(field), "ab");
  for (size_t i = 2; i < field.size(); ++i) EXPECT_EQ(field[i], '\0') << i;
}

// An entry is 4 bytes wide, so entry 3 starts at 12. A negative number gives -1 rather than a
// multiple of 4, so callers can tell it from an offset.
TEST(SquishRecords, LastReadEntries) {
  EXPECT_EQ(SquishLastReadOffset(0), 0);
  EXPECT_EQ(SquishLastReadOffset(3), 12);
  EXPECT_EQ(SquishLastReadOffset(-1), -1);
  uint8_t raw[4];
  EncodeLastRead(0x01020304, raw);
  EXPECT_EQ(raw[0], 0x04);
  EXPECT_EQ(raw[3], 0x01);
  EXPECT_EQ(DecodeLastRead(raw), 0x01020304u);
}

TEST(SquishRecords, HashFoldsOnlyAsciiCapitals) {
  EXPECT_EQ(SquishHash("Sysop"), SquishHash("SYSOP"));
  EXPECT_EQ(SquishHash(""), 0u);
  // 'a' = 97, then 97 * 16 + 'b' (98) = 1650.
  EXPECT_EQ(SquishHash("AB"), 1650u);
  // Bytes outside A..Z are not folded (0xC0 is not a capital here).
  EXPECT_NE(SquishHash("\xC0"), SquishHash("\xE0"));
  // Long names run through the top-nibble fold; bit 31 is always clear.
  for (const char* name : {"Alexander Konstantinopolsky", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
                           "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}) {
    // The expected value comes from the tests' own hash, not from the code under test, so long
    // names need no hand-worked numbers.
    EXPECT_EQ(SquishHash(name), test::SqHash(name)) << name;
    EXPECT_EQ(SquishHash(name) & 0x80000000u, 0u) << name;
  }
}

TEST(SquishRecords, FtscDateText) {
  struct Case {
    MsgDateTime when;
    const char* text;
  } cases[] = {
      {{7, 4, 8, 0, 5, 3, 1999}, "05 Mar 99  07:04:08"},
      {{23, 59, 58, 0, 31, 12, 2005}, "31 Dec 05  23:59:58"},
      {{0, 0, 0, 0, 1, 13, 2000}, "01 ??? 00  00:00:00"},
      {{1, 2, 3, 0, 9, 1, 2107}, "09 Jan 07  01:02:03"},
  };
  for (const Case& c : cases) {
    const std::string text = SquishFtscDate(c.when);
    EXPECT_EQ(text, c.text);
    // 19 characters and a NUL exactly fill the 20-byte date field of the message header.
    EXPECT_EQ(text.size(), 19u);
  }
}

TEST(SquishRecords, AttributeTable) {
  struct Case {
    uint32_t mask;
    // 0 means that the mask has no bit in the stored attribute word.
    uint32_t bit;
  } cases[] = {
      {AttrPrivate, 0x1},        {AttrCrash, 0x2},
      {AttrReceived, 0x4},       {AttrSent, 0x8},
      {AttrFileAttached, 0x10},  {AttrInTransit, 0x20},
      {AttrOrphan, 0x40},        {AttrKillSent, 0x80},
      {AttrLocal, 0x100},        {AttrHold, 0x200},
      {AttrFileRequest, 0x800},  {AttrReturnReceiptRequest, 0x1000},
      {AttrAuditRequest, 0x4000}, {AttrScanned, 0x10000},
      // Not stored by this format.
      {AttrIsReturnReceipt, 0},  {AttrFileUpdateRequest, 0},
      // Only the low 16 bits take part; scanned only with a clear high half.
      {0x10001, 0x1},            {0x18000, 0},
      {0x20000, 0},
  };
  // The mask is printed in hex so that a failure can be found in the table.
  for (const Case& c : cases) EXPECT_EQ(SquishAttrBit(c.mask), c.bit) << std::hex << c.mask;
}

}  // namespace
}  // namespace tolkar
