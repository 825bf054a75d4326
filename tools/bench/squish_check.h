#pragma once

// The check of a Squish base after a run, read from its files by the
// benchmark's own reader (from the byte layouts, not the product's code).
//
// A base the program has just written without interruption must be sound:
//   - the frames tile the data file from the end of the 256-byte base
//     header to end_frame, which is the end of the file: every frame has
//     the frame id, frame_type 0 (message) or 1 (free), and a data area
//     that fits the file;
//   - the message chain runs from begin_frame to last_frame, the free chain
//     from free_frame to last_free_frame, each linked both ways (every
//     frame's prev_frame names the frame before it), each holding every
//     frame of its type exactly once, so no frame is outside both;
//   - num_msg counts the message chain, and the first num_msg index records
//     name its frames in chain order, each with the frame's unique number
//     and the index hash of its addressee; unique numbers ascend and stay
//     below uid; index records behind them are blank (offset 0, number and
//     hash 0xFFFFFFFF), as a delete leaves them.
// Memory grows with the number of frames (a few words each), never with
// the size of the files.

#include <cstdint>
#include <string>

namespace tolkar::bench {

// What the check found in a sound base.
struct SquishShape {
  uint64_t messages = 0;      // frames of the message chain
  uint64_t free_frames = 0;   // frames of the free chain
  uint64_t free_bytes = 0;    // their data areas, added up
  uint64_t new_messages = 0;  // messages with a unique number of at least `first_new`
  uint64_t new_bytes = 0;     // their msg_length (message header, control information, text)
};

// The uid field of the base header of the Squish base in `dir`: the unique
// number the next new message gets.
uint32_t SquishNextUid(const std::string& dir);

// Checks the Squish base in `dir` (area.sqd, area.sqi). Answers "" and
// fills `shape` when it is sound, otherwise the first fault found, in
// words. BenchError when a file cannot be read.
std::string CheckSquishBase(const std::string& dir, uint32_t first_new, SquishShape& shape);

}  // namespace tolkar::bench
