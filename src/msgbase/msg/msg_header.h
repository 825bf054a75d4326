#pragma once

// The 190-byte header at the start of every *.MSG message file, and its
// field-by-field little-endian encoding. The four text fields are kept as
// their raw bytes, so that the bytes behind a field's NUL survive a rewrite
// unchanged, as do the fields this base does not interpret.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/date_time.h"

namespace tolkar {

inline constexpr std::size_t kMsgHeaderSize = 190;

// Offsets of the fields inside the header.
inline constexpr std::size_t kMsgFromNameOffset = 0;
inline constexpr std::size_t kMsgToNameOffset = 36;
inline constexpr std::size_t kMsgSubjectOffset = 72;
inline constexpr std::size_t kMsgDateTextOffset = 144;
inline constexpr std::size_t kMsgTimesReadOffset = 164;
inline constexpr std::size_t kMsgDestNodeOffset = 166;
inline constexpr std::size_t kMsgOrigNodeOffset = 168;
inline constexpr std::size_t kMsgCostOffset = 170;
inline constexpr std::size_t kMsgOrigNetOffset = 172;
inline constexpr std::size_t kMsgDestNetOffset = 174;
inline constexpr std::size_t kMsgDateWrittenOffset = 176;
inline constexpr std::size_t kMsgDateArrivedOffset = 180;
inline constexpr std::size_t kMsgReplyToOffset = 184;
inline constexpr std::size_t kMsgAttributesOffset = 186;
inline constexpr std::size_t kMsgNextReplyOffset = 188;

struct MsgHeader {
  std::array<uint8_t, 36> fromName{};
  std::array<uint8_t, 36> toName{};
  std::array<uint8_t, 72> subject{};
  std::array<uint8_t, 20> dateText{};
  uint16_t timesRead = 0;
  uint16_t destNode = 0;
  uint16_t origNode = 0;
  uint16_t cost = 0;
  uint16_t origNet = 0;
  uint16_t destNet = 0;
  DosStamp dateWritten;
  DosStamp dateArrived;
  uint16_t replyTo = 0;
  uint16_t attributes = 0;
  uint16_t nextReply = 0;
};

using MsgHeaderBytes = std::array<uint8_t, kMsgHeaderSize>;

// Writes every field at its offset, little-endian.
void EncodeMsgHeader(const MsgHeader& header, MsgHeaderBytes& out);
// Reads every field from its offset.
void DecodeMsgHeader(const MsgHeaderBytes& in, MsgHeader& header);

// A text field read up to its first NUL, or over its whole width when it
// holds none.
std::string GetMsgTextField(const uint8_t* field, std::size_t width);
// Stores at most width - 1 bytes of `text` and a NUL; the bytes behind the
// NUL are left as they were.
void SetMsgTextField(uint8_t* field, std::size_t width, std::string_view text);

template <std::size_t N>
std::string GetMsgTextField(const std::array<uint8_t, N>& field) {
  return GetMsgTextField(field.data(), N);
}
template <std::size_t N>
void SetMsgTextField(std::array<uint8_t, N>& field, std::string_view text) {
  SetMsgTextField(field.data(), N, text);
}

}  // namespace tolkar
