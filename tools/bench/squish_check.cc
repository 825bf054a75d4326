/*
 * Checks a Squish base in passes that build on each other. ScanFrames steps through the data file
 * by frame length and lists the frames in offset order, which lets WalkChain find link targets by
 * binary search. WalkChain marks the frames it reaches, so frames in neither chain show up
 * afterwards, and its message order is what CheckIndex compares with the index, record by record.
 * Each pass returns an empty string or a fault, and a fault keeps the later passes from running.
 */
#include "bench/squish_check.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "bench/base_writers.h"
#include "bench/bench_io.h"
#include "bench/squish_bytes.h"

namespace tolkar::bench {

namespace {

// One frame as the scan of the data file found it.
struct Frame {
  uint32_t ofs = 0;
  uint32_t next = 0;
  uint32_t prev = 0;
  // Counts the data area alone, without the 28-byte frame header.
  uint32_t frame_length = 0;
  uint32_t msg_length = 0;
  uint32_t umsgid = 0;  // message frames only
  uint32_t hash = 0;    // of the addressee; message frames only
  uint16_t type = 0;
  bool linked = false;  // reached by its chain
};

std::string Hex(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  return "0x" + text;
}

std::string_view TypeName(uint16_t type) { return type == kSquishFreeFrame ? "free" : "message"; }

// The frames from the end of the base header to end_frame, which must
// follow each other without a gap.
std::string ScanFrames(InFile& sqd, uint32_t end_frame, std::vector<Frame>& frames) {
  // 64 bits wide, so that adding a damaged 32-bit frame_length cannot wrap round and slip past the
  // end test.
  uint64_t at = kSquishBaseHeader;
  while (at < end_frame) {
    if (at + kSquishFrameHeader > end_frame) {
      return "the frame header at " + Hex(at) + " passes end_frame " + Hex(end_frame);
    }
    // Reads the message header along with the frame header. A small free frame at the end can have
    // fewer bytes behind it, so the part after the first 28 is used only once type and lengths are
    // checked.
    const std::string_view raw = sqd.ReadAt(at, kSquishFrameHeader + kSquishXmsg);
    Frame f;
    f.ofs = static_cast<uint32_t>(at);
    if (GetU32(raw, 0) != kSquishFrameId) return "no frame id at " + Hex(at);
    f.next = GetU32(raw, 4);
    f.prev = GetU32(raw, 8);
    f.frame_length = GetU32(raw, 12);
    f.msg_length = GetU32(raw, 16);
    const uint32_t clen = GetU32(raw, 20);
    f.type = GetU16(raw, 24);
    if (f.type != kSquishMessageFrame && f.type != kSquishFreeFrame) {
      return "the frame at " + Hex(at) + " has frame_type " + std::to_string(f.type);
    }
    if (at + kSquishFrameHeader + f.frame_length > end_frame) {
      return "the frame at " + Hex(at) + " (frame_length " + std::to_string(f.frame_length) +
             ") passes end_frame " + Hex(end_frame);
    }
    if (f.type == kSquishMessageFrame) {
      // The order matters: msg_length must be known to reach 238 before that is subtracted, or the
      // unsigned result would wrap. A msg_length of 300 leaves at most 62 bytes for clen.
      if (f.msg_length > f.frame_length || f.msg_length < kSquishXmsg ||
          clen > f.msg_length - kSquishXmsg) {
        return "the message frame at " + Hex(at) + " has frame_length " +
               std::to_string(f.frame_length) + ", msg_length " + std::to_string(f.msg_length) +
               " and clen " + std::to_string(clen);
      }
      // The frame holds its whole message header: raw has all of it.
      f.umsgid = GetU32(raw, kSquishFrameHeader + 214);
      std::string_view to = raw.substr(kSquishFrameHeader + 40, 36);
      // A name that fills all 36 bytes has no NUL; find then gives npos, and min cuts it to the
      // field.
      to = to.substr(0, std::min(to.find('\0'), to.size()));
      f.hash = SquishHash(to);
    }
    frames.push_back(f);
    // Moves on by at least 28 bytes, so the loop ends, and the tests above make it end exactly at
    // end_frame.
    at += kSquishFrameHeader + static_cast<uint64_t>(f.frame_length);
  }
  return "";
}

// Relies on ScanFrames having added the frames in ascending offset. An offset inside a frame gives
// null. The pointer refers into the vector, which must not grow while a chain holds it.
Frame* FindFrame(std::vector<Frame>& frames, uint32_t ofs) {
  const auto it = std::lower_bound(frames.begin(), frames.end(), ofs,
                                   [](const Frame& f, uint32_t o) { return f.ofs < o; });
  return it != frames.end() && it->ofs == ofs ? &*it : nullptr;
}

// Follows a chain from `head`; every frame must be of `type`, met once,
// and name the one before it. `order` gets the frames in chain order.
std::string WalkChain(std::vector<Frame>& frames, uint32_t head, uint32_t tail, uint16_t type,
                      std::vector<const Frame*>& order) {
  const std::string chain = "the " + std::string(TypeName(type)) + " chain";
  // 0 stands for no frame: the first frame must name it as the one before, and an empty chain must
  // have it as tail too.
  uint32_t before = 0;
  for (uint32_t at = head; at != 0;) {
    Frame* f = FindFrame(frames, at);
    if (f == nullptr) return chain + " links to " + Hex(at) + ", where no frame begins";
    if (f->type != type) {
      return chain + " reaches the " + std::string(TypeName(f->type)) + " frame at " + Hex(at);
    }
    // Tested before the back link, so a loop is reported as one; each frame is followed once at
    // most.
    if (f->linked) return chain + " comes round to " + Hex(at) + " again";
    if (f->prev != before) {
      return chain + ": the frame at " + Hex(at) + " names " + Hex(f->prev) +
             " as the one before it, not " + Hex(before);
    }
    f->linked = true;
    order.push_back(f);
    before = at;
    at = f->next;
  }
  if (before != tail) {
    return chain + " ends at " + Hex(before) + ", but the base header names " + Hex(tail) +
           " as its last frame";
  }
  return "";
}

std::string CheckIndex(const std::string& path, const std::vector<const Frame*>& chain,
                       uint32_t uid, uint32_t first_new, SquishShape& shape) {
  InFile sqi(path);
  if (sqi.size() % kSquishIndexRecord != 0) {
    return "the index is " + std::to_string(sqi.size()) + " bytes, not whole records";
  }
  const uint64_t records = sqi.size() / kSquishIndexRecord;
  // Enough records here means the loop below meets every message of the chain; extra ones pass if
  // they are blank.
  if (records < chain.size()) {
    return "the index holds " + std::to_string(records) + " records for " +
           std::to_string(chain.size()) + " messages";
  }
  uint32_t last_umsgid = 0;
  for (uint64_t i = 0; i < records; ++i) {
    const std::string_view raw = sqi.ReadAt(i * kSquishIndexRecord, kSquishIndexRecord);
    const uint32_t ofs = GetU32(raw, 0);
    const uint32_t umsgid = GetU32(raw, 4);
    const uint32_t hash = GetU32(raw, 8);
    const std::string where = "index record " + std::to_string(i);
    if (i >= chain.size()) {
      if (ofs != 0 || umsgid != 0xFFFFFFFF || hash != 0xFFFFFFFF) {
        return where + ", behind the " + std::to_string(chain.size()) + " messages, is not blank";
      }
      continue;
    }
    const Frame& f = *chain[i];
    if (ofs != f.ofs) {
      return where + " names " + Hex(ofs) + ", but message " + std::to_string(i) +
             " of the chain is at " + Hex(f.ofs);
    }
    if (umsgid != f.umsgid) {
      return where + " holds number " + std::to_string(umsgid) + ", its frame " +
             std::to_string(f.umsgid);
    }
    if (hash != f.hash) return where + " holds a hash that is not its addressee's";
    // Numbers must rise strictly; record 0 has none before it to compare with.
    if (i != 0 && umsgid <= last_umsgid) {
      return where + ": number " + std::to_string(umsgid) + " after " + std::to_string(last_umsgid);
    }
    if (umsgid >= uid) {
      return where + ": number " + std::to_string(umsgid) + " is not below uid " +
             std::to_string(uid);
    }
    last_umsgid = umsgid;
    // With first_new taken from SquishNextUid before a run, these are the messages the run added:
    // for 101, the numbers 100, 101 and 102 count two.
    if (umsgid >= first_new) {
      ++shape.new_messages;
      shape.new_bytes += f.msg_length;
    }
  }
  return "";
}

}  // namespace

uint32_t SquishNextUid(const std::string& dir) {
  return GetU32(ReadFileStart(dir + "/area.sqd", kSquishBaseHeader), 20);
}

// Clears shape first and fills it as the passes go, so after a fault it can hold part of the
// figures.
std::string CheckSquishBase(const std::string& dir, uint32_t first_new, SquishShape& shape) {
  shape = SquishShape{};
  InFile sqd(dir + "/area.sqd");
  const std::string header(sqd.ReadAt(0, kSquishBaseHeader));
  if (header.size() < kSquishBaseHeader) {
    return "the data file is " + std::to_string(sqd.size()) + " bytes, shorter than its header";
  }
  if (GetU16(header, 0) != kSquishBaseHeader || GetU16(header, 130) != kSquishFrameHeader) {
    return "the base header gives len " + std::to_string(GetU16(header, 0)) + " and sz_sqhdr " +
           std::to_string(GetU16(header, 130));
  }
  const uint32_t num_msg = GetU32(header, 4);
  const uint32_t uid = GetU32(header, 20);
  const uint32_t begin_frame = GetU32(header, 104);
  const uint32_t last_frame = GetU32(header, 108);
  const uint32_t free_frame = GetU32(header, 112);
  const uint32_t last_free_frame = GetU32(header, 116);
  const uint32_t end_frame = GetU32(header, 120);
  // Has to come before the scan, which takes end_frame as the limit for its reads.
  if (end_frame != sqd.size()) {
    return "end_frame is " + Hex(end_frame) + ", but the data file holds " + Hex(sqd.size()) +
           " bytes";
  }

  std::vector<Frame> frames;
  std::string fault = ScanFrames(sqd, end_frame, frames);
  std::vector<const Frame*> chain;
  std::vector<const Frame*> free_chain;
  if (fault.empty()) fault = WalkChain(frames, begin_frame, last_frame, kSquishMessageFrame, chain);
  if (fault.empty()) {
    fault = WalkChain(frames, free_frame, last_free_frame, kSquishFreeFrame, free_chain);
  }
  if (!fault.empty()) return fault;
  // The walks show that every link leads to a proper frame; this shows that no frame was left out.
  for (const Frame& f : frames) {
    if (!f.linked) {
      return "the " + std::string(TypeName(f.type)) + " frame at " + Hex(f.ofs) +
             " is in neither chain";
    }
  }
  if (num_msg != chain.size()) {
    return "num_msg is " + std::to_string(num_msg) + ", but the message chain holds " +
           std::to_string(chain.size()) + " frames";
  }
  shape.messages = chain.size();
  shape.free_frames = free_chain.size();
  for (const Frame* f : free_chain) shape.free_bytes += f->frame_length;
  return CheckIndex(dir + "/area.sqi", chain, uid, first_new, shape);
}

}  // namespace tolkar::bench
