#pragma once

// The sizes and fixed values of the Squish files that the benchmark's
// writer and its check both use, from the published layout.

#include <cstdint>

namespace tolkar::bench {

// The id that begins every frame header: the bytes 53 44 AE AF.
inline constexpr uint32_t kSquishFrameId = 0xAFAE4453;
inline constexpr uint32_t kSquishBaseHeader = 256;
inline constexpr uint32_t kSquishFrameHeader = 28;
// The message header at the start of a message frame's data area.
inline constexpr uint32_t kSquishXmsg = 238;
inline constexpr uint32_t kSquishIndexRecord = 12;
// frame_type of a frame on the message chain and on the free chain.
inline constexpr uint16_t kSquishMessageFrame = 0;
inline constexpr uint16_t kSquishFreeFrame = 1;

}  // namespace tolkar::bench
