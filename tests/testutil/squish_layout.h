#pragma once

// The tests' own writer and reader of the published Squish layout, written
// from the byte layout and independent of the product code, so that a test
// can disagree with it.
//
//  - SquishFixture builds a base (data file .SQD and index file .SQI) frame
//    by frame; after Finish() every field may still be changed by hand to
//    build damaged bases, then Write() puts the bytes on disk.
//  - SquishImage reads a base back: the base header, any frame, the
//    message header, control information and body of a message frame, and
//    the index records.
//  - CheckSquishStructure checks that a base is sound: both chains
//    consistent in both directions and free of loops, the first num_msg
//    index records pointing at message frames with their unique numbers,
//    every record behind them blank, the frames tiling the data area and
//    end_frame at the end of the data file.
//
// Layout summary (all integers little-endian):
//   data file: 256-byte base header, then frames; a frame is a 28-byte
//   frame header (id 0xAFAE4453, next, prev, frame_length, msg_length,
//   clen, frame_type 0 message / 1 free, rsvd) followed by frame_length
//   bytes; a message frame's area holds the 238-byte message header, clen
//   bytes of control information and the body.
//   index file: 12-byte records (frame offset, umsgid, name hash). A
//   blank record (offset 0, umsgid and hash 0xFFFFFFFF) names no message:
//   the other programs leave one at the end for each message they delete,
//   and may put some there ahead of use; their readers take the first
//   num_msg records as the messages.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolkar::test {

using SqBytes = std::vector<uint8_t>;

inline constexpr uint32_t kSqFrameId = 0xAFAE4453;

struct SqBaseHeader {
  uint16_t len = 256;
  uint16_t rsvd1 = 0;
  uint32_t num_msg = 0;
  uint32_t high_msg = 0;
  uint32_t skip_msg = 0;
  uint32_t high_water = 0;
  uint32_t uid = 1;
  std::string base;  // at most 79 bytes are stored
  uint32_t begin_frame = 0;
  uint32_t last_frame = 0;
  uint32_t free_frame = 0;
  uint32_t last_free_frame = 0;
  uint32_t end_frame = 256;
  uint32_t max_msg = 65535;
  uint16_t keep_days = 32767;
  uint16_t sz_sqhdr = 28;
};

struct SqFrameHeader {
  uint32_t id = kSqFrameId;
  uint32_t next_frame = 0;
  uint32_t prev_frame = 0;
  uint32_t frame_length = 0;
  uint32_t msg_length = 0;
  uint32_t clen = 0;
  uint16_t frame_type = 0;
  uint16_t rsvd = 0;
};

struct SqIndexRecord {
  uint32_t ofs = 0;
  uint32_t umsgid = 0;
  uint32_t hash = 0;
};

inline constexpr uint32_t kSqBlankUmsgid = 0xFFFFFFFF;
inline constexpr SqIndexRecord kSqBlankRecord = {0, kSqBlankUmsgid, 0xFFFFFFFF};
inline bool IsSqBlank(const SqIndexRecord& r) { return r.umsgid == kSqBlankUmsgid; }

// What a message frame holds, decoded.
struct SqMessage {
  uint32_t offset = 0;
  SqFrameHeader frame;
  uint32_t attr = 0;
  std::string from, to, subj;
  int16_t orig[4] = {0, 0, 0, 0};  // zone, net, node, point
  int16_t dest[4] = {0, 0, 0, 0};
  uint16_t written_date = 0, written_time = 0;
  uint16_t arrived_date = 0, arrived_time = 0;
  int16_t utc_ofs = 0;
  uint32_t umsgid = 0;
  std::string ftsc_date;
  std::string control;  // the clen bytes of control information
  std::string body;     // msg_length - 238 - clen bytes (its NUL included)
};

// A message to put into a fixture.
struct SqFixtureMessage {
  std::string from = "John Smith";
  std::string to = "Sysop";
  std::string subj = "Hello";
  uint32_t attr = 0x20000;
  uint32_t umsgid = 0;  // 0: the next unique number of the fixture
  std::string control;  // raw control information, its NUL included
  std::string body;     // stored as is; a NUL is added when body_nul
  bool body_nul = true;
  uint32_t slack = 0;   // unused bytes of the frame behind the message
  int16_t orig[4] = {0, 0, 0, 0};
  int16_t dest[4] = {0, 0, 0, 0};
  uint16_t written_date = 0, written_time = 0;
  int16_t utc_ofs = 0;
  std::string ftsc_date = "01 Jan 00  00:00:00";  // at most 19 bytes are stored
};

// Control information from lines (each without its 0x01): 0x01 line ...
// and one NUL.
std::string SqControlInfo(const std::vector<std::string>& lines);

// The published index hash of a name.
uint32_t SqHash(std::string_view name);

class SquishFixture {
 public:
  struct Frame {
    SqFrameHeader header;
    uint32_t offset = 0;  // set by Finish
    SqBytes area;         // the frame_length bytes behind the header
  };

  explicit SquishFixture(std::string base_field = "BASE");

  // Adds a message frame behind the frames added so far; the result is the
  // frame's number in `frames`.
  size_t AddMessage(const SqFixtureMessage& message);
  // Adds a free frame with a data area of `frame_length` bytes.
  size_t AddFree(uint32_t frame_length);

  // Places the frames from offset 256 on in the order added, links the
  // message frames into the message chain and the free frames into the
  // free chain in that order, makes one index record per message frame,
  // and fills the base header (counts, uid, chain heads and tails,
  // end_frame).
  void Finish();

  // After Finish: deletes the message with unique number `umsgid` as the
  // common message-base library does. Its frame becomes a free frame at
  // the end of the free chain, its neighbours are linked to each other;
  // the index records behind its record move down by one and the last
  // becomes blank (the index keeps its length); num_msg and high_msg go
  // down by one, uid stays.
  void DeleteAsPeer(uint32_t umsgid);

  // The file images and writing them (base + ".SQD" and ".SQI").
  SqBytes DataBytes() const;
  SqBytes IndexBytes() const;
  void Write(const std::string& base) const;
  void WriteFiles(const std::string& data_file, const std::string& index_file) const;

  SqBaseHeader header;
  std::vector<Frame> frames;
  std::vector<SqIndexRecord> index;

 private:
  std::vector<bool> is_message_;
  uint32_t next_uid_ = 1;
};

class SquishImage {
 public:
  // Reads base + ".SQD" and ".SQI" (or the two files named).
  static SquishImage Load(const std::string& base);
  static SquishImage LoadFiles(const std::string& data_file, const std::string& index_file);

  // The frame header at ofs; false when it does not lie in the file.
  bool Frame(uint32_t ofs, SqFrameHeader& out) const;
  // The message frame at ofs, decoded; false when it does not fit.
  bool Message(uint32_t ofs, SqMessage& out) const;
  // The message whose index record holds umsgid; false when there is none
  // or its frame cannot be decoded.
  bool MessageById(uint32_t umsgid, SqMessage& out) const;
  // The offsets of a chain from its head, stopping at a bad link or a
  // repeated frame (at most one pass over the file).
  std::vector<uint32_t> ChainFrom(uint32_t head) const;
  // The messages as the readers of the other programs find them: the
  // first num_msg index records (as many as the index holds), blank ones
  // passed over, by the unique number of their record. A record whose
  // frame cannot be decoded is left out.
  std::map<uint32_t, SqMessage> Listed() const;

  SqBaseHeader header;
  SqBytes data;
  SqBytes index_bytes;
  std::vector<SqIndexRecord> index;
};

// "" for a sound base, otherwise one line per problem found.
std::string CheckSquishStructure(const SquishImage& image);
std::string CheckSquishStructure(const std::string& base);

}  // namespace tolkar::test
