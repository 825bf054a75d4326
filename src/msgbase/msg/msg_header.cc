/*
 * Converts a message header between its struct and its byte image. Encoding and decoding are
 * mirror lists over the same offsets, so a field moved in one must move in the other as well. The
 * fields lie end to end from 0 to 190, so encoding overwrites the whole buffer and it need not be
 * cleared first. The two text helpers work on a raw text array, such as those of the struct, and
 * take no part in either conversion.
 */
#include "msgbase/msg/msg_header.h"

#include <algorithm>
#include <cstring>

namespace tolkar {

namespace {

void PutU16(MsgHeaderBytes& out, std::size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The low byte comes first: 0x34, 0x12 reads as 0x1234. The bytes widen to int before the shift,
// so the high one loses nothing.
uint16_t GetU16(const MsgHeaderBytes& in, std::size_t at) {
  return static_cast<uint16_t>(in[at] | (in[at + 1] << 8));
}

// A stamp is the date word followed by the time word.
void PutStamp(MsgHeaderBytes& out, std::size_t at, DosStamp stamp) {
  PutU16(out, at, stamp.Date);
  PutU16(out, at + 2, stamp.Time);
}

DosStamp GetStamp(const MsgHeaderBytes& in, std::size_t at) {
  DosStamp stamp;
  stamp.Date = GetU16(in, at);
  stamp.Time = GetU16(in, at + 2);
  return stamp;
}

// N comes from the array's type, so the field's declared width decides how much is copied; the
// caller's offset must leave N bytes before the end of the header.
template <std::size_t N>
void PutBytes(MsgHeaderBytes& out, std::size_t at, const std::array<uint8_t, N>& field) {
  std::copy(field.begin(), field.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

template <std::size_t N>
void GetBytes(const MsgHeaderBytes& in, std::size_t at, std::array<uint8_t, N>& field) {
  auto first = in.begin() + static_cast<std::ptrdiff_t>(at);
  std::copy(first, first + static_cast<std::ptrdiff_t>(N), field.begin());
}

}  // namespace

void EncodeMsgHeader(const MsgHeader& h, MsgHeaderBytes& out) {
  PutBytes(out, kMsgFromNameOffset, h.fromName);
  PutBytes(out, kMsgToNameOffset, h.toName);
  PutBytes(out, kMsgSubjectOffset, h.subject);
  PutBytes(out, kMsgDateTextOffset, h.dateText);
  PutU16(out, kMsgTimesReadOffset, h.timesRead);
  PutU16(out, kMsgDestNodeOffset, h.destNode);
  PutU16(out, kMsgOrigNodeOffset, h.origNode);
  PutU16(out, kMsgCostOffset, h.cost);
  PutU16(out, kMsgOrigNetOffset, h.origNet);
  PutU16(out, kMsgDestNetOffset, h.destNet);
  PutStamp(out, kMsgDateWrittenOffset, h.dateWritten);
  PutStamp(out, kMsgDateArrivedOffset, h.dateArrived);
  PutU16(out, kMsgReplyToOffset, h.replyTo);
  PutU16(out, kMsgAttributesOffset, h.attributes);
  PutU16(out, kMsgNextReplyOffset, h.nextReply);
}

void DecodeMsgHeader(const MsgHeaderBytes& in, MsgHeader& h) {
  GetBytes(in, kMsgFromNameOffset, h.fromName);
  GetBytes(in, kMsgToNameOffset, h.toName);
  GetBytes(in, kMsgSubjectOffset, h.subject);
  GetBytes(in, kMsgDateTextOffset, h.dateText);
  h.timesRead = GetU16(in, kMsgTimesReadOffset);
  h.destNode = GetU16(in, kMsgDestNodeOffset);
  h.origNode = GetU16(in, kMsgOrigNodeOffset);
  h.cost = GetU16(in, kMsgCostOffset);
  h.origNet = GetU16(in, kMsgOrigNetOffset);
  h.destNet = GetU16(in, kMsgDestNetOffset);
  h.dateWritten = GetStamp(in, kMsgDateWrittenOffset);
  h.dateArrived = GetStamp(in, kMsgDateArrivedOffset);
  h.replyTo = GetU16(in, kMsgReplyToOffset);
  h.attributes = GetU16(in, kMsgAttributesOffset);
  h.nextReply = GetU16(in, kMsgNextReplyOffset);
}

std::string GetMsgTextField(const uint8_t* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

void SetMsgTextField(uint8_t* field, std::size_t width, std::string_view text) {
  if (width == 0) return;
  // One byte is held back for the NUL: a 36-byte name takes at most 35 bytes of text, and longer
  // text is cut without notice.
  std::size_t n = std::min(text.size(), width - 1);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

}  // namespace tolkar
