#pragma once

// Writers of the three base formats for the benchmark, from the published
// byte layouts and independent of the product's own encoders (a benchmark
// base made by the code under measurement would hide its faults). They
// stream: each message is encoded and written before the next one is made,
// so a base of a million messages needs no more memory than one message
// and the output buffers.
//
//   Squish  dir/area.sqd (256-byte base header, one 28-byte frame header
//           and message frame per message, linked both ways) and
//           dir/area.sqi (offset, unique number, name hash per message);
//           optionally with free frames between the messages.
//   JAM     dir/area.jhr (1024-byte base header, then a 76-byte header and
//           its subfields per message), dir/area.jdx (receiver CRC and
//           header offset), dir/area.jdt (the texts), an empty dir/area.jlr.
//   *.MSG   dir/1.msg ... dir/N.msg: the 190-byte header, the text, a NUL.
//
// All integers are little-endian and written field by field. Squish and
// JAM offsets are 32-bit: a base that would outgrow them is refused with
// BenchError, as is a *.MSG base of more than 32767 messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bench/echomail.h"

namespace tolkar::bench {

enum class BaseFormat { kSquish, kJam, kMsg };

// "squish", "jam", "msg", and back; nullopt for any other name.
std::string_view FormatName(BaseFormat format);
std::optional<BaseFormat> ParseFormat(std::string_view name);

// Writes every message of `gen` as a base of `format` into `dir`, an
// existing empty directory.
void WriteBase(BaseFormat format, const std::string& dir, EchoMailGenerator& gen);

// What a Squish base written with free frames holds.
struct SquishBaseStats {
  uint64_t messages = 0;     // messages of the index and the message chain
  uint64_t to_robot = 0;     // of them, those addressed to kRobotName
  uint64_t free_frames = 0;  // frames of the free chain
  uint64_t free_bytes = 0;   // their data areas, added up
};

// Writes a Squish base into `dir` as WriteBase does, except that
// `free_frames` of the messages of `gen` were deleted: their frames (still
// holding their bytes, frame_type 1) are spread evenly between the message
// frames and linked both ways, in file order, as the free chain of the base
// header; the index and the message chain hold the others. Their unique
// numbers are not given out again. BenchError when `gen` has fewer
// messages than `free_frames`.
SquishBaseStats WriteSquishWithFreeFrames(const std::string& dir, EchoMailGenerator& gen,
                                          uint64_t free_frames);

// The @base value that names the base written into `dir`.
std::string BaseSpecifier(BaseFormat format, const std::string& dir);

// The number of messages the base in `dir` holds as it says itself: num_msg
// of the Squish base header, ActiveMsgs of the JAM base header, the number
// of *.msg files (any case) of a *.MSG directory.
uint64_t StoredMessages(BaseFormat format, const std::string& dir);

// The index hash of a Squish name, and the CRC-32 of JAM (register started
// at 0xFFFFFFFF, not inverted, A..Z folded to lower case first).
uint32_t SquishHash(std::string_view name);
uint32_t JamCrc(std::string_view text);

}  // namespace tolkar::bench
