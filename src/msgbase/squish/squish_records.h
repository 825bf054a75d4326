#pragma once

// The on-disk records of a Squish base: the base header at the start of the
// data file (.SQD), the frame header in front of every frame, the message
// header (Xmsg) at the start of a message frame, the index record (.SQI),
// and the lastread entries (.SQL). Every field is encoded and decoded one by
// one, little-endian, at its fixed place; nothing is cast over raw bytes.
//
// Text fields are kept as the raw bytes of their fixed width, so a record
// that is read and written back keeps every byte it held; GetField/SetField
// give the field as text (read up to the first NUL, written as at most
// width - 1 bytes and a NUL).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/date_time.h"
#include "support/fido_address.h"

namespace tolkar {

inline constexpr uint32_t kSquishFrameId = 0xAFAE4453;
inline constexpr std::size_t kSquishBaseHeaderSize = 256;
inline constexpr std::size_t kSquishFrameHeaderSize = 28;
inline constexpr std::size_t kSquishXmsgSize = 238;
inline constexpr std::size_t kSquishIndexRecordSize = 12;
inline constexpr std::size_t kSquishLastReadSize = 4;

// frame_type values.
inline constexpr uint16_t kSquishMessageFrame = 0;
inline constexpr uint16_t kSquishFreeFrame = 1;

// attr bit of a new message: its umsgid is valid.
inline constexpr uint32_t kSquishAttrUid = 0x20000;

// The little-endian codec of a 32-bit field, used for every one.
inline void SquishPut32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t SquishGet32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A fixed-width text field, raw bytes.
template <std::size_t N>
using SquishText = std::array<char, N>;

// The field as text: up to its first NUL, or its whole width without one.
template <std::size_t N>
std::string GetField(const SquishText<N>& field) {
  std::size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string(field.data(), n);
}

// Stores at most N - 1 bytes of `text` (up to a NUL in it) and fills the
// rest of the field with NUL bytes.
template <std::size_t N>
void SetField(SquishText<N>& field, std::string_view text) {
  field.fill('\0');
  for (std::size_t i = 0; i < text.size() && i + 1 < N && text[i] != '\0'; ++i) {
    field[i] = text[i];
  }
}

// The 256-byte header at offset 0 of the data file. Fields not interpreted
// by this program (skip_msg, high_water, max_msg, keep_days, the reserved
// bytes) are carried through unchanged.
struct SquishBaseHeader {
  uint16_t len = 0;
  uint16_t rsvd1 = 0;
  uint32_t num_msg = 0;
  uint32_t high_msg = 0;
  uint32_t skip_msg = 0;
  uint32_t high_water = 0;
  uint32_t uid = 0;
  SquishText<80> base{};
  uint32_t begin_frame = 0;
  uint32_t last_frame = 0;
  uint32_t free_frame = 0;
  uint32_t last_free_frame = 0;
  uint32_t end_frame = 0;
  uint32_t max_msg = 0;
  uint16_t keep_days = 0;
  uint16_t sz_sqhdr = 0;
  std::array<uint8_t, 124> rsvd2{};

  // The header of a new, empty base whose path (without "." and
  // extension) is `base_path`.
  static SquishBaseHeader NewBase(std::string_view base_path);

  void Encode(uint8_t* out) const;  // kSquishBaseHeaderSize bytes
  static SquishBaseHeader Decode(const uint8_t* in);
};

// The 28-byte header in front of every frame.
struct FrameHeader {
  uint32_t id = 0;
  uint32_t next_frame = 0;
  uint32_t prev_frame = 0;
  uint32_t frame_length = 0;
  uint32_t msg_length = 0;
  uint32_t clen = 0;
  uint16_t frame_type = 0;
  uint16_t rsvd = 0;

  void Encode(uint8_t* out) const;  // kSquishFrameHeaderSize bytes
  static FrameHeader Decode(const uint8_t* in);
};

// The 238-byte message header at the start of a message frame's data area.
struct Xmsg {
  uint32_t attr = 0;
  SquishText<36> from{};
  SquishText<36> to{};
  SquishText<72> subj{};
  FidoAddress orig;
  FidoAddress dest;
  DosStamp date_written;
  DosStamp date_arrived;
  int16_t utc_ofs = 0;
  uint32_t replyto = 0;
  std::array<uint32_t, 9> replies{};
  uint32_t umsgid = 0;
  SquishText<20> ftsc_date{};

  void Encode(uint8_t* out) const;  // kSquishXmsgSize bytes
  static Xmsg Decode(const uint8_t* in);
};

// One 12-byte record of the index file.
struct IndexRecord {
  uint32_t ofs = 0;
  uint32_t umsgid = 0;
  uint32_t hash = 0;

  void Encode(uint8_t* out) const;  // kSquishIndexRecordSize bytes
  static IndexRecord Decode(const uint8_t* in);
};

// The unique number of a blank index record. Deleting a message, the other
// programs move the records behind it down and leave the last one blank
// (offset 0, umsgid and hash 0xFFFFFFFF); they also put blank records at
// the end of the index ahead of use. A blank record names no message: it is
// a hole in the index, and the next new message's record goes over the
// first blank behind the last record in use.
inline constexpr uint32_t kSquishBlankUmsgid = 0xFFFFFFFF;

inline bool IsBlankRecord(const IndexRecord& record) { return record.umsgid == kSquishBlankUmsgid; }

// The lastread file: one 32-bit unique number per reader slot, entry i at
// byte offset 4 * i. The offset of a slot, or -1 when the slot is negative
// or its entry would lie beyond the reach of a 32-bit file position.
int64_t SquishLastReadOffset(int32_t slot);
void EncodeLastRead(uint32_t umsgid, uint8_t* out);  // 4 bytes
uint32_t DecodeLastRead(const uint8_t* in);

// The index hash of a name: A..Z folded to a..z, shifted in four bits at a
// time, the top nibble folded back in, bit 31 cleared at the end.
uint32_t SquishHash(std::string_view name);

// The written-date text 'DD Mon YY  HH:MM:SS' (19 characters) of the
// ftsc_date field. The year is given with its last two digits.
std::string SquishFtscDate(const MsgDateTime& when);

// The attr bit of an interface attribute mask, or 0 when the format does
// not store that attribute. Only the low 16 bits of the mask take part, and
// the scanned mask (0x8000) maps only when the high 16 bits are zero.
uint32_t SquishAttrBit(uint32_t mask);

}  // namespace tolkar
