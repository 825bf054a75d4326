/*
 * Turns the records of a Squish message base into bytes and back, and works out values that go
 * with them: the name hash, the written-date text, the attribute bits and the position of a
 * lastread entry. Each Encode mirrors its Decode over a buffer the caller owns, built from the
 * 16-bit helpers here and the 32-bit ones in the header. That buffer must span the whole record,
 * and a decoded record holds whatever the bytes said, for the caller to judge. No state is kept
 * between calls.
 */
#include "msgbase/squish/squish_records.h"

#include <cstring>

#include "msgbase/message_base.h"
#include "support/text.h"

namespace tolkar {

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The bytes are joined in int and cut back to 16 bits, so 34 12 gives 0x1234 whatever the byte
// order of the machine.
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

template <std::size_t N>
void PutText(uint8_t* p, const SquishText<N>& field) {
  std::memcpy(p, field.data(), N);
}

template <std::size_t N>
void GetTextField(const uint8_t* p, SquishText<N>& field) {
  std::memcpy(field.data(), p, N);
}

void PutAddress(uint8_t* p, const FidoAddress& a) {
  Put16(p, static_cast<uint16_t>(a.Zone));
  Put16(p + 2, static_cast<uint16_t>(a.Net));
  Put16(p + 4, static_cast<uint16_t>(a.Node));
  Put16(p + 6, static_cast<uint16_t>(a.Point));
}

// Each word is taken as signed, so 0xFFFF is read as -1; the casts in PutAddress turn that back
// into 0xFFFF.
FidoAddress GetAddress(const uint8_t* p) {
  FidoAddress a;
  a.Zone = static_cast<int16_t>(Get16(p));
  a.Net = static_cast<int16_t>(Get16(p + 2));
  a.Node = static_cast<int16_t>(Get16(p + 4));
  a.Point = static_cast<int16_t>(Get16(p + 6));
  return a;
}

// The date word comes before the time word, and GetStamp relies on the same order.
void PutStamp(uint8_t* p, DosStamp s) {
  Put16(p, s.Date);
  Put16(p + 2, s.Time);
}

DosStamp GetStamp(const uint8_t* p) {
  DosStamp s;
  s.Date = Get16(p);
  s.Time = Get16(p + 2);
  return s;
}

// Writes only the last two digits: 7 gives "07" and 123 gives "23". The width is fixed, which
// keeps the date text at its full length even for odd input.
void TwoDigits(std::string& out, unsigned v) {
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

SquishBaseHeader SquishBaseHeader::NewBase(std::string_view base_path) {
  SquishBaseHeader h;
  h.len = static_cast<uint16_t>(kSquishBaseHeaderSize);
  h.uid = 1;
  // A path longer than 79 bytes is cut, since the 80-byte field keeps room for a NUL.
  SetField(h.base, base_path);
  // There are no frames yet, so the end lies right behind the header, at 256, and the other frame
  // offsets stay 0.
  h.end_frame = static_cast<uint32_t>(kSquishBaseHeaderSize);
  h.max_msg = 65535;
  h.keep_days = 32767;
  h.sz_sqhdr = static_cast<uint16_t>(kSquishFrameHeaderSize);
  return h;
}

// The offsets are those of the file, not of the struct in memory, where padding may differ. The
// base text fills bytes 24 to 103 and rsvd2 fills 132 to 255, so all 256 bytes are written. An
// offset changed here must change in Decode too.
void SquishBaseHeader::Encode(uint8_t* out) const {
  Put16(out + 0, len);
  Put16(out + 2, rsvd1);
  SquishPut32(out + 4, num_msg);
  SquishPut32(out + 8, high_msg);
  SquishPut32(out + 12, skip_msg);
  SquishPut32(out + 16, high_water);
  SquishPut32(out + 20, uid);
  PutText(out + 24, base);
  SquishPut32(out + 104, begin_frame);
  SquishPut32(out + 108, last_frame);
  SquishPut32(out + 112, free_frame);
  SquishPut32(out + 116, last_free_frame);
  SquishPut32(out + 120, end_frame);
  SquishPut32(out + 124, max_msg);
  Put16(out + 128, keep_days);
  Put16(out + 130, sz_sqhdr);
  std::memcpy(out + 132, rsvd2.data(), rsvd2.size());
}

SquishBaseHeader SquishBaseHeader::Decode(const uint8_t* in) {
  SquishBaseHeader h;
  h.len = Get16(in + 0);
  h.rsvd1 = Get16(in + 2);
  h.num_msg = SquishGet32(in + 4);
  h.high_msg = SquishGet32(in + 8);
  h.skip_msg = SquishGet32(in + 12);
  h.high_water = SquishGet32(in + 16);
  h.uid = SquishGet32(in + 20);
  GetTextField(in + 24, h.base);
  h.begin_frame = SquishGet32(in + 104);
  h.last_frame = SquishGet32(in + 108);
  h.free_frame = SquishGet32(in + 112);
  h.last_free_frame = SquishGet32(in + 116);
  h.end_frame = SquishGet32(in + 120);
  h.max_msg = SquishGet32(in + 124);
  h.keep_days = Get16(in + 128);
  h.sz_sqhdr = Get16(in + 130);
  std::memcpy(h.rsvd2.data(), in + 132, h.rsvd2.size());
  return h;
}

// Six 32-bit fields and two 16-bit ones make up the 28 bytes, with no gaps.
void FrameHeader::Encode(uint8_t* out) const {
  SquishPut32(out + 0, id);
  SquishPut32(out + 4, next_frame);
  SquishPut32(out + 8, prev_frame);
  SquishPut32(out + 12, frame_length);
  SquishPut32(out + 16, msg_length);
  SquishPut32(out + 20, clen);
  Put16(out + 24, frame_type);
  Put16(out + 26, rsvd);
}

FrameHeader FrameHeader::Decode(const uint8_t* in) {
  FrameHeader f;
  f.id = SquishGet32(in + 0);
  f.next_frame = SquishGet32(in + 4);
  f.prev_frame = SquishGet32(in + 8);
  f.frame_length = SquishGet32(in + 12);
  f.msg_length = SquishGet32(in + 16);
  f.clen = SquishGet32(in + 20);
  f.frame_type = Get16(in + 24);
  f.rsvd = Get16(in + 26);
  return f;
}

void Xmsg::Encode(uint8_t* out) const {
  SquishPut32(out + 0, attr);
  PutText(out + 4, from);
  PutText(out + 40, to);
  PutText(out + 76, subj);
  PutAddress(out + 148, orig);
  PutAddress(out + 156, dest);
  PutStamp(out + 164, date_written);
  PutStamp(out + 168, date_arrived);
  Put16(out + 172, static_cast<uint16_t>(utc_ofs));
  // After the two-byte utc_ofs the 32-bit fields no longer start at multiples of four; writing
  // them byte by byte makes that harmless.
  SquishPut32(out + 174, replyto);
  // The nine entries fill bytes 178 to 213, so umsgid follows at 214.
  for (std::size_t i = 0; i < replies.size(); ++i) SquishPut32(out + 178 + 4 * i, replies[i]);
  SquishPut32(out + 214, umsgid);
  PutText(out + 218, ftsc_date);
}

Xmsg Xmsg::Decode(const uint8_t* in) {
  Xmsg x;
  x.attr = SquishGet32(in + 0);
  GetTextField(in + 4, x.from);
  GetTextField(in + 40, x.to);
  GetTextField(in + 76, x.subj);
  x.orig = GetAddress(in + 148);
  x.dest = GetAddress(in + 156);
  x.date_written = GetStamp(in + 164);
  x.date_arrived = GetStamp(in + 168);
  // The cast restores the sign: -300 is stored as 0xFED4 and comes back as -300.
  x.utc_ofs = static_cast<int16_t>(Get16(in + 172));
  x.replyto = SquishGet32(in + 174);
  for (std::size_t i = 0; i < x.replies.size(); ++i) x.replies[i] = SquishGet32(in + 178 + 4 * i);
  x.umsgid = SquishGet32(in + 214);
  GetTextField(in + 218, x.ftsc_date);
  return x;
}

void IndexRecord::Encode(uint8_t* out) const {
  SquishPut32(out + 0, ofs);
  SquishPut32(out + 4, umsgid);
  SquishPut32(out + 8, hash);
}

IndexRecord IndexRecord::Decode(const uint8_t* in) {
  IndexRecord r;
  r.ofs = SquishGet32(in + 0);
  r.umsgid = SquishGet32(in + 4);
  r.hash = SquishGet32(in + 8);
  return r;
}

int64_t SquishLastReadOffset(int32_t slot) {
  if (slot < 0) return -1;
  const int64_t at = static_cast<int64_t>(slot) * static_cast<int64_t>(kSquishLastReadSize);
  // The whole entry must fit, not just its start. Slot 536870910 starts at 2147483640 and passes;
  // the next one would end at 2147483648 and gives -1. The sum is done in 64 bits, so it cannot
  // overflow before the test.
  if (at + static_cast<int64_t>(kSquishLastReadSize) > INT32_MAX) return -1;
  return at;
}

void EncodeLastRead(uint32_t umsgid, uint8_t* out) { SquishPut32(out, umsgid); }

uint32_t DecodeLastRead(const uint8_t* in) { return SquishGet32(in); }

uint32_t SquishHash(std::string_view name) {
  uint32_t h = 0;
  for (char c : name) {
    // The cast to unsigned char keeps bytes from 0x80 up from being added as negative numbers.
    // "AB" gives 0x61, then 0x610 + 0x62 = 0x672.
    h = (h << 4) + LowerCaseAscii(static_cast<unsigned char>(c));
    const uint32_t top = h & 0xF0000000u;
    // The top nibble is ORed into bits 4 to 7 but not cleared; the next shift pushes it out. After
    // the last character it stays, so bits 28 to 30 can be set in the result.
    if (top != 0) h |= top >> 24;
  }
  return h & 0x7FFFFFFFu;
}

std::string SquishFtscDate(const MsgDateTime& when) {
  std::string out;
  out.reserve(19);
  TwoDigits(out, when.Day);
  out += ' ';
  out += MonthName(when.Month);
  out += ' ';
  // 1999 gives 99 and 2024 gives 24. From 2100 on the helper returns 100 or more, which the
  // remainder brings back to two digits; a year before 1900 comes out negative and is lifted by
  // 100, so 1899 gives 99.
  int32_t year = YearToTwoDigits(when.Year) % 100;
  if (year < 0) year += 100;
  TwoDigits(out, static_cast<unsigned>(year));
  out += "  ";
  TwoDigits(out, when.Hour);
  out += ':';
  TwoDigits(out, when.Minute);
  out += ':';
  TwoDigits(out, when.Second);
  return out;
}

// The low half of the mask is compared as one value, not tested bit by bit, so callers pass one
// attribute at a time.
uint32_t SquishAttrBit(uint32_t mask) {
  switch (mask & 0xFFFFu) {
    case AttrPrivate: return 0x1;
    case AttrCrash: return 0x2;
    case AttrReceived: return 0x4;
    case AttrSent: return 0x8;
    case AttrFileAttached: return 0x10;
    case AttrInTransit: return 0x20;
    case AttrOrphan: return 0x40;
    case AttrKillSent: return 0x80;
    case AttrLocal: return 0x100;
    case AttrHold: return 0x200;
    case AttrFileRequest: return 0x800;
    case AttrReturnReceiptRequest: return 0x1000;
    case AttrAuditRequest: return 0x4000;
    // Here the high half matters: 0x8000 gives 0x10000, but 0x18000 gives 0.
    case AttrScanned: return (mask >> 16) == 0 ? 0x10000 : 0;
    default: return 0;
  }
}

}  // namespace tolkar
