#include "msgbase/squish/squish_open_repair.h"

#include <algorithm>
#include <cstdint>

namespace tolkar {

namespace {

constexpr int64_t kHeaderSize = static_cast<int64_t>(kSquishBaseHeaderSize);
constexpr int64_t kFrameSize = static_cast<int64_t>(kSquishFrameHeaderSize);
constexpr int64_t kXmsgSize = static_cast<int64_t>(kSquishXmsgSize);
// Where the unique number stands in the message header.
constexpr int64_t kUmsgidAt = 214;

// The frame header at ofs, when it lies in the data file of `size` bytes
// and is one of a message frame.
bool ReadMessageFrame(SquishDataFile& data, int64_t size, uint32_t ofs, FrameHeader& frame) {
  if (ofs < kHeaderSize || static_cast<int64_t>(ofs) + kFrameSize > size) return false;
  const uint8_t* raw = data.Peek(ofs, kSquishFrameHeaderSize);
  if (raw == nullptr) return false;
  frame = FrameHeader::Decode(raw);
  return frame.id == kSquishFrameId && frame.frame_type == kSquishMessageFrame;
}

// Whether an index record named ofs when the base was opened.
SquishFrameSet::Lookup Named(SquishFrameSet& frames, uint32_t ofs) {
  uint32_t known = 0;
  const SquishFrameSet::Lookup found = frames.FirstAtLeast(ofs, known);
  if (found == SquishFrameSet::Lookup::kFound && known != ofs) return SquishFrameSet::Lookup::kNone;
  return found;
}

uint32_t AddUpTo(uint32_t v, uint32_t add) { return add > UINT32_MAX - v ? UINT32_MAX : v + add; }

}  // namespace

SquishRepairResult RepairInterruptedStore(SquishDataFile& data, SquishFrameSet& frames,
                                          const SquishIndexSurvey& survey,
                                          SquishBaseHeader& header) {
  SquishRepairResult result;
  // Without every record of the index, nothing can be shown to be ours.
  if (!survey.read || frames.form() == SquishFrameSet::Form::kBroken) return result;
  const int64_t size = data.Size();

  // 1. The successors of the tail. Each one adopted is a distinct offset
  //    the index names, which bounds the walk also over a loop of links.
  uint32_t tail_ofs = header.last_frame;
  FrameHeader tail;
  uint32_t highest_adopted = 0;
  int64_t adopted_end = 0;
  const std::size_t named = frames.DistinctOpenOffsets();
  if (ReadMessageFrame(data, size, tail_ofs, tail)) {
    while (tail.next_frame != 0) {
      const uint32_t next_ofs = tail.next_frame;
      FrameHeader next;
      if (!ReadMessageFrame(data, size, next_ofs, next) || next.prev_frame != tail_ofs) break;
      const SquishFrameSet::Lookup found = Named(frames, next_ofs);
      if (found == SquishFrameSet::Lookup::kError) break;
      if (found == SquishFrameSet::Lookup::kNone) {
        // A new message is linked as the last of the chain; a successor
        // that links on is not one of this program's.
        if (next.next_frame != 0) break;
        tail.next_frame = 0;
        uint8_t raw[kSquishFrameHeaderSize];
        tail.Encode(raw);
        if (data.WriteAt(tail_ofs, raw, sizeof raw)) {
          result.unlinked = true;
        } else {
          result.write_failed = true;
        }
        break;
      }
      // A stored message is written whole before its record.
      const int64_t end = static_cast<int64_t>(next_ofs) + kFrameSize + next.frame_length;
      if (result.adopted >= named || next.frame_length < next.msg_length ||
          next.msg_length < kXmsgSize || end > size) {
        break;
      }
      const uint8_t* number = data.Peek(next_ofs + kFrameSize + kUmsgidAt, 4);
      if (number == nullptr) break;
      const uint32_t umsgid = SquishGet32(number);
      if (umsgid == 0 || umsgid > static_cast<uint32_t>(INT32_MAX)) break;
      ++result.adopted;
      highest_adopted = std::max(highest_adopted, umsgid);
      adopted_end = std::max(adopted_end, end);
      tail_ofs = next_ofs;
      tail = next;
    }
  }
  if (result.adopted > 0) {
    header.last_frame = tail_ofs;
    if (adopted_end > header.end_frame) header.end_frame = static_cast<uint32_t>(adopted_end);
    // The counts as the store would have written them: up to its record,
    // which it put behind the last record in use.
    if (header.num_msg < survey.in_use) {
      const uint32_t raised = survey.in_use - header.num_msg;
      header.num_msg = survey.in_use;
      header.high_msg = AddUpTo(header.high_msg, raised);
    }
    if (highest_adopted >= header.uid) header.uid = highest_adopted + 1;
  }
  if (result.write_failed) return result;

  // 2. Behind end_frame: the frame a stopped run was writing at the end of
  //    the data file, or the start of its header.
  const int64_t end = header.end_frame;
  if (end < kHeaderSize || end >= size) return result;
  // Nothing that is named from anywhere may lie there.
  const uint32_t heads[] = {header.begin_frame, header.last_frame, header.free_frame,
                            header.last_free_frame};
  for (uint32_t ofs : heads) {
    if (ofs >= end) return result;
  }
  uint32_t behind = 0;
  if (frames.FirstAtLeast(end, behind) != SquishFrameSet::Lookup::kNone) return result;
  // Nor may a frame that is named reach across end_frame: then end_frame
  // is short of the frames, which no run of this program leaves.
  const uint32_t claims[] = {header.last_frame, header.last_free_frame, header.free_frame,
                             header.begin_frame, frames.HighestOpenOffset()};
  for (uint32_t ofs : claims) {
    if (ofs < kHeaderSize || static_cast<int64_t>(ofs) + kFrameSize > size) continue;
    const uint8_t* raw = data.Peek(ofs, kSquishFrameHeaderSize);
    if (raw == nullptr) return result;
    const FrameHeader f = FrameHeader::Decode(raw);
    if (f.id == kSquishFrameId && static_cast<int64_t>(ofs) + kFrameSize + f.frame_length > end) {
      return result;
    }
  }
  const int64_t left = size - end;
  if (left >= kFrameSize) {
    const uint8_t* raw = data.Peek(end, kSquishFrameHeaderSize);
    if (raw == nullptr) return result;
    const FrameHeader f = FrameHeader::Decode(raw);
    if (f.id != kSquishFrameId || f.frame_type != kSquishMessageFrame ||
        f.prev_frame != header.last_frame ||
        kFrameSize + static_cast<int64_t>(f.frame_length) < left) {
      return result;
    }
  }
  if (!data.TruncateAt(end)) {
    result.write_failed = true;
    return result;
  }
  header.end_frame = static_cast<uint32_t>(end);
  result.cut = true;
  return result;
}

}  // namespace tolkar
