/*
 * Builds Squish message bases in memory, puts them on disk, reads them back and checks their
 * structure. AddMessage and AddFree collect frames without positions; Finish then assigns offsets,
 * links both chains and completes the index, so it has to follow the last frame added and precede
 * DeleteAsPeer or changes made by hand. DataBytes and IndexBytes turn that state into bytes as it
 * stands, damaged or not. LoadFiles parses such bytes into a SquishImage, whose Frame and Message
 * do the bounds checks that the chain walks and CheckSquishStructure rely on. The field order in
 * the writers and the offsets in the readers describe the same layout and have to change together.
 */
#include "testutil/squish_layout.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "testutil/byte_writer.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {

namespace {

constexpr uint32_t kBaseHeader = 256;
constexpr uint32_t kFrameHeader = 28;
// Size of the message header: 4 (attr) + 36 + 36 + 72 (names and subject) + 16 (addresses) + 8
// (dates) + 2 (utc_ofs) + 4 + 36 (reply links) + 4 (umsgid) + 20 (ftsc_date) = 238.
constexpr uint32_t kXmsg = 238;

// Bounds-checked little-endian reads; out-of-range reads give 0.
uint16_t Le16(const SqBytes& b, size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t Le32(const SqBytes& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Takes a fixed-width field up to its first NUL, its full width or the end of the buffer,
// whichever comes first, so a field without a NUL cannot run into the next one.
std::string Text(const SqBytes& b, size_t at, size_t width) {
  std::string s;
  for (size_t i = 0; i < width && at + i < b.size() && b[at + i] != 0; ++i) {
    s += static_cast<char>(b[at + i]);
  }
  return s;
}

// Keeps at most width - 1 bytes, which leaves room for a closing NUL: a 40-byte name in a 36-byte
// field is stored as 35 bytes. The width must be at least 1, since width - 1 is unsigned and would
// wrap.
std::string Cut(std::string_view s, size_t width) {
  return std::string(s.substr(0, std::min(s.size(), width - 1)));
}

// Six 32-bit and two 16-bit fields give the 28 bytes of kFrameHeader; GetFrameHeader reads them
// back at the same offsets.
void PutFrameHeader(ByteWriter& w, const SqFrameHeader& h) {
  w.U32(h.id).U32(h.next_frame).U32(h.prev_frame).U32(h.frame_length).U32(h.msg_length)
      .U32(h.clen).U16(h.frame_type).U16(h.rsvd);
}

SqFrameHeader GetFrameHeader(const SqBytes& b, size_t at) {
  SqFrameHeader h;
  h.id = Le32(b, at);
  h.next_frame = Le32(b, at + 4);
  h.prev_frame = Le32(b, at + 8);
  h.frame_length = Le32(b, at + 12);
  h.msg_length = Le32(b, at + 16);
  h.clen = Le32(b, at + 20);
  h.frame_type = Le16(b, at + 24);
  h.rsvd = Le16(b, at + 26);
  return h;
}

}  // namespace

// The closing NUL is part of the result and so counts towards clen: the single line "PID: x" gives
// 1 + 6 + 1 = 8 bytes, and an empty list gives one NUL.
std::string SqControlInfo(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += '\x01';
    out += line;
  }
  out += '\0';
  return out;
}

// Shifts the hash by 4 bits for each byte, with ASCII capitals lowered first so that case does not
// matter. "Ab" gives 0x61, then 0x610 + 0x62 = 0x672.
uint32_t SqHash(std::string_view name) {
  uint32_t hash = 0;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    hash = (hash << 4) + c;
    uint32_t top = hash & 0xF0000000u;
    // The top four bits are copied into bits 4 to 7 but not cleared; the next shift pushes them
    // out of the 32 bits. After the last character they stay, and the final mask removes only bit
    // 31.
    if (top) hash |= top >> 24;
  }
  return hash & 0x7FFFFFFFu;
}

// ---------------------------------------------------------------------------

SquishFixture::SquishFixture(std::string base_field) { header.base = std::move(base_field); }

size_t SquishFixture::AddMessage(const SqFixtureMessage& m) {
  const uint32_t id = m.umsgid != 0 ? m.umsgid : next_uid_;
  // An explicit number moves the counter past itself but never back: from 1, umsgid 5 makes the
  // next number 6, and a later umsgid 3 leaves it at 6.
  next_uid_ = std::max(next_uid_, id + 1);
  std::string body = m.body;
  if (m.body_nul) body += '\0';

  ByteWriter w;
  // From here to ftsc_date exactly kXmsg bytes have to be written, because the lengths below and
  // the offsets in SquishImage::Message assume it.
  w.U32(m.attr).Fixed(Cut(m.from, 36), 36).Fixed(Cut(m.to, 36), 36).Fixed(Cut(m.subj, 72), 72);
  for (int16_t v : m.orig) w.U16(static_cast<uint16_t>(v));
  for (int16_t v : m.dest) w.U16(static_cast<uint16_t>(v));
  w.U16(m.written_date).U16(m.written_time);  // date_written
  w.U16(m.written_date).U16(m.written_time);  // date_arrived
  w.U16(static_cast<uint16_t>(m.utc_ofs));    // utc_ofs
  w.U32(0);                                   // replyto
  w.Zeros(36);                                // replies
  w.U32(id);                                  // umsgid
  w.Fixed(Cut(m.ftsc_date, 20), 20);          // ftsc_date
  w.Raw(m.control).Raw(body).Zeros(m.slack);

  Frame f;
  f.header.clen = static_cast<uint32_t>(m.control.size());
  // msg_length covers header, control information and body, while frame_length adds the slack.
  // With no control and an empty body plus its NUL, msg_length is 238 + 0 + 1 = 239; a slack of 10
  // makes frame_length 249.
  f.header.msg_length = kXmsg + f.header.clen + static_cast<uint32_t>(body.size());
  f.header.frame_length = f.header.msg_length + m.slack;
  f.header.frame_type = 0;
  f.area = w.bytes();
  frames.push_back(std::move(f));
  is_message_.push_back(true);
  // The offset stays 0 until Finish knows it. The hash is taken from the shortened name because
  // that is what the frame stores and what CheckSquishStructure hashes again.
  index.push_back(SqIndexRecord{0, id, SqHash(Cut(m.to, 36))});
  return frames.size() - 1;
}

size_t SquishFixture::AddFree(uint32_t frame_length) {
  Frame f;
  f.header.frame_length = frame_length;
  f.header.frame_type = 1;
  // A nonzero filler makes the free area differ from zeroed bytes. No index record is added, since
  // the index lists messages only.
  f.area.assign(frame_length, 0xEE);
  frames.push_back(std::move(f));
  is_message_.push_back(false);
  return frames.size() - 1;
}

void SquishFixture::Finish() {
  // Offsets are settled for all frames first, because linking needs the offset of the following
  // frame too. A first frame with frame_length 239 puts the second at 256 + 28 + 239 = 523.
  uint32_t at = kBaseHeader;
  for (Frame& f : frames) {
    f.offset = at;
    at += kFrameHeader + f.header.frame_length;
  }
  header.end_frame = at;
  std::vector<size_t> chains[2];
  // Membership comes from is_message_, not from frame_type, so chain 0 holds what AddMessage added
  // and chain 1 what AddFree added.
  for (size_t i = 0; i < frames.size(); ++i) chains[is_message_[i] ? 0 : 1].push_back(i);
  for (int c = 0; c < 2; ++c) {
    const std::vector<size_t>& chain = chains[c];
    for (size_t k = 0; k < chain.size(); ++k) {
      SqFrameHeader& h = frames[chain[k]].header;
      // Offset 0 marks both ends of a chain, which cannot be mistaken for a frame because the
      // first one lies at 256.
      h.prev_frame = k == 0 ? 0 : frames[chain[k - 1]].offset;
      h.next_frame = k + 1 == chain.size() ? 0 : frames[chain[k + 1]].offset;
    }
    const uint32_t head = chain.empty() ? 0 : frames[chain.front()].offset;
    const uint32_t tail = chain.empty() ? 0 : frames[chain.back()].offset;
    if (c == 0) {
      header.begin_frame = head;
      header.last_frame = tail;
    } else {
      header.free_frame = head;
      header.last_free_frame = tail;
    }
  }
  // Record k belongs to the k-th message frame because AddMessage appends to both lists together;
  // records must not be removed or reordered before this point.
  for (size_t k = 0; k < chains[0].size(); ++k) index[k].ofs = frames[chains[0][k]].offset;
  header.num_msg = static_cast<uint32_t>(index.size());
  header.high_msg = header.num_msg;
  header.uid = next_uid_;
}

// Works on headers and index alone: the frame keeps its place, length and bytes. An unknown number
// leaves the fixture unchanged.
void SquishFixture::DeleteAsPeer(uint32_t umsgid) {
  auto record = std::find_if(index.begin(), index.end(),
                             [umsgid](const SqIndexRecord& r) { return r.umsgid == umsgid; });
  if (record == index.end()) return;
  const uint32_t ofs = record->ofs;
  // Finds a frame by its file offset. Link value 0 matches no placed frame, so the ends of a chain
  // come back as nullptr and the callers below skip them.
  auto frame_at = [this](uint32_t at) -> SqFrameHeader* {
    for (Frame& f : frames) {
      if (f.offset == at) return &f.header;
    }
    return nullptr;
  };
  SqFrameHeader* f = frame_at(ofs);
  if (f == nullptr) return;
  // Out of the message chain.
  if (SqFrameHeader* prev = frame_at(f->prev_frame)) prev->next_frame = f->next_frame;
  // The neighbours and the chain ends are repaired while the frame still holds its old links,
  // which are overwritten below. With messages at 256, 523 and 790, deleting 523 links 256 and 790
  // to each other.
  if (SqFrameHeader* next = frame_at(f->next_frame)) next->prev_frame = f->prev_frame;
  if (header.begin_frame == ofs) header.begin_frame = f->next_frame;
  if (header.last_frame == ofs) header.last_frame = f->prev_frame;
  // Onto the end of the free chain.
  f->frame_type = 1;
  f->next_frame = 0;
  // The old tail is needed here and in the next step, so last_free_frame is replaced only at the
  // end. If the free chain was empty, the old tail is 0 and the frame becomes head as well.
  f->prev_frame = header.last_free_frame;
  if (SqFrameHeader* tail = frame_at(header.last_free_frame)) tail->next_frame = ofs;
  if (header.free_frame == 0) header.free_frame = ofs;
  header.last_free_frame = ofs;
  // The records behind it move down; the last becomes blank.
  index.erase(record);
  index.push_back(kSqBlankRecord);
  --header.num_msg;
  --header.high_msg;
}

// The header fields add up to 24 + 80 + 24 + 4 = 132 bytes, and 124 zeros fill it to 256.
SqBytes SquishFixture::DataBytes() const {
  ByteWriter w;
  w.U16(header.len).U16(header.rsvd1).U32(header.num_msg).U32(header.high_msg)
      .U32(header.skip_msg).U32(header.high_water).U32(header.uid)
      .Fixed(Cut(header.base, 80), 80)
      .U32(header.begin_frame).U32(header.last_frame).U32(header.free_frame)
      .U32(header.last_free_frame).U32(header.end_frame).U32(header.max_msg)
      .U16(header.keep_days).U16(header.sz_sqhdr).Zeros(124);
  // Frames go out in vector order with their real areas; neither offset nor frame_length is
  // consulted, so a header changed by hand does not shift the bytes behind it.
  for (const Frame& f : frames) {
    PutFrameHeader(w, f.header);
    w.Raw(f.area);
  }
  return w.bytes();
}

SqBytes SquishFixture::IndexBytes() const {
  ByteWriter w;
  for (const SqIndexRecord& r : index) w.U32(r.ofs).U32(r.umsgid).U32(r.hash);
  return w.bytes();
}

void SquishFixture::Write(const std::string& base) const {
  WriteFiles(base + ".SQD", base + ".SQI");
}

void SquishFixture::WriteFiles(const std::string& data_file, const std::string& index_file) const {
  WriteFileBytes(data_file, DataBytes());
  WriteFileBytes(index_file, IndexBytes());
}

// ---------------------------------------------------------------------------

SquishImage SquishImage::Load(const std::string& base) {
  return LoadFiles(base + ".SQD", base + ".SQI");
}

// An unreadable file has already failed the test in ReadFileBytes and arrives here as no bytes;
// the header fields then read as 0, not as the defaults of SqBaseHeader.
SquishImage SquishImage::LoadFiles(const std::string& data_file, const std::string& index_file) {
  SquishImage img;
  img.data = ReadFileBytes(data_file);
  img.index_bytes = ReadFileBytes(index_file);
  const SqBytes& d = img.data;
  SqBaseHeader& h = img.header;
  h.len = Le16(d, 0);
  h.rsvd1 = Le16(d, 2);
  h.num_msg = Le32(d, 4);
  h.high_msg = Le32(d, 8);
  h.skip_msg = Le32(d, 12);
  h.high_water = Le32(d, 16);
  h.uid = Le32(d, 20);
  h.base = Text(d, 24, 80);
  h.begin_frame = Le32(d, 104);
  h.last_frame = Le32(d, 108);
  h.free_frame = Le32(d, 112);
  h.last_free_frame = Le32(d, 116);
  h.end_frame = Le32(d, 120);
  h.max_msg = Le32(d, 124);
  h.keep_days = Le16(d, 128);
  h.sz_sqhdr = Le16(d, 130);
  // Only whole 12-byte records are taken: 25 bytes give two records. The odd byte stays visible in
  // index_bytes, where CheckSquishStructure looks at the size.
  for (size_t at = 0; at + 12 <= img.index_bytes.size(); at += 12) {
    img.index.push_back(SqIndexRecord{Le32(img.index_bytes, at), Le32(img.index_bytes, at + 4),
                                      Le32(img.index_bytes, at + 8)});
  }
  return img;
}

bool SquishImage::Frame(uint32_t ofs, SqFrameHeader& out) const {
  // The sum is made in 64 bits so that an offset near 0xFFFFFFFF cannot wrap and pass. Only the
  // position is checked here; id and type are left to the callers.
  if (ofs < kBaseHeader || static_cast<uint64_t>(ofs) + kFrameHeader > data.size()) return false;
  out = GetFrameHeader(data, ofs);
  return true;
}

bool SquishImage::Message(uint32_t ofs, SqMessage& m) const {
  SqFrameHeader f;
  if (!Frame(ofs, f)) return false;
  const uint64_t area = static_cast<uint64_t>(ofs) + kFrameHeader;
  // These checks make the iterator ranges for control and body below valid: the message must end
  // within the file, and header plus control must fit in msg_length. frame_type is not looked at,
  // so a free frame that still holds a message decodes too.
  if (f.id != kSqFrameId || area + f.msg_length > data.size() ||
      static_cast<uint64_t>(kXmsg) + f.clen > f.msg_length) {
    return false;
  }
  m = SqMessage{};
  m.offset = ofs;
  m.frame = f;
  const size_t x = static_cast<size_t>(area);
  m.attr = Le32(data, x);
  m.from = Text(data, x + 4, 36);
  m.to = Text(data, x + 40, 36);
  m.subj = Text(data, x + 76, 72);
  for (int i = 0; i < 4; ++i) {
    m.orig[i] = static_cast<int16_t>(Le16(data, x + 148 + 2 * i));
    m.dest[i] = static_cast<int16_t>(Le16(data, x + 156 + 2 * i));
  }
  m.written_date = Le16(data, x + 164);
  m.written_time = Le16(data, x + 166);
  m.arrived_date = Le16(data, x + 168);
  m.arrived_time = Le16(data, x + 170);
  m.utc_ofs = static_cast<int16_t>(Le16(data, x + 172));
  // Bytes 174 to 213 are replyto and the replies, which are not decoded.
  m.umsgid = Le32(data, x + 214);
  m.ftsc_date = Text(data, x + 218, 20);
  const size_t c = x + kXmsg;
  m.control.assign(data.begin() + c, data.begin() + c + f.clen);
  // The body is what msg_length leaves: with msg_length 249 and clen 10 it is 249 - 238 - 10 = 1
  // byte.
  m.body.assign(data.begin() + c + f.clen, data.begin() + x + f.msg_length);
  return true;
}

bool SquishImage::MessageById(uint32_t umsgid, SqMessage& out) const {
  for (const SqIndexRecord& r : index) {
    // The first matching record decides, even when its frame cannot be decoded, and records behind
    // num_msg are searched as well.
    if (r.umsgid == umsgid) return Message(r.ofs, out);
  }
  return false;
}

std::map<uint32_t, SqMessage> SquishImage::Listed() const {
  std::map<uint32_t, SqMessage> listed;
  // A num_msg larger than the index must not read past it: 5 messages claimed with 3 records reads
  // 3.
  const size_t count = std::min<size_t>(header.num_msg, index.size());
  for (size_t i = 0; i < count; ++i) {
    SqMessage m;
    // If two records share a number, the later one replaces the earlier.
    if (!IsSqBlank(index[i]) && Message(index[i].ofs, m)) listed[index[i].umsgid] = m;
  }
  return listed;
}

std::vector<uint32_t> SquishImage::ChainFrom(uint32_t head) const {
  std::vector<uint32_t> chain;
  std::set<uint32_t> seen;
  SqFrameHeader f;
  // The seen test ends a loop before a frame is listed again: links 256, 523, 256 give 256 and
  // 523.
  for (uint32_t at = head; at != 0 && !seen.count(at) && Frame(at, f); at = f.next_frame) {
    seen.insert(at);
    chain.push_back(at);
  }
  return chain;
}

// ---------------------------------------------------------------------------

std::string CheckSquishStructure(const SquishImage& img) {
  std::ostringstream problems;
  const SqBaseHeader& h = img.header;
  const uint64_t size = img.data.size();
  // Nothing below is meaningful without a whole base header, so this is the one problem that ends
  // the check early; the others are collected.
  if (size < kBaseHeader) return "data file shorter than its base header\n";
  if (h.len != kBaseHeader) problems << "len " << h.len << "\n";
  if (h.sz_sqhdr != kFrameHeader) problems << "sz_sqhdr " << h.sz_sqhdr << "\n";
  if (h.end_frame != size) problems << "end_frame " << h.end_frame << " but file size " << size << "\n";
  if (h.high_msg != h.num_msg) problems << "high_msg " << h.high_msg << " num_msg " << h.num_msg << "\n";

  // Both chains, walked from their heads.
  std::map<uint32_t, SqFrameHeader> frames;  // every frame of either chain
  std::set<uint32_t> message_frames;
  struct ChainSpec {
    const char* name;
    uint32_t head, tail;
    uint16_t type;
  };
  const ChainSpec chains[2] = {{"message", h.begin_frame, h.last_frame, 0},
                               {"free", h.free_frame, h.last_free_frame, 1}};
  for (const ChainSpec& c : chains) {
    uint32_t prev = 0;
    std::set<uint32_t> seen;
    for (uint32_t at = c.head; at != 0;) {
      SqFrameHeader f;
      // Both breaks leave prev at the last frame reached, so a broken chain can also be reported
      // for its tail below.
      if (seen.count(at)) {
        problems << c.name << " chain loops back to " << at << "\n";
        break;
      }
      if (!img.Frame(at, f)) {
        problems << c.name << " chain names " << at << " outside the file\n";
        break;
      }
      seen.insert(at);
      // Repeats within one chain were caught above, so an offset already known here came from the
      // other chain.
      if (frames.count(at)) problems << "frame " << at << " is in both chains\n";
      frames[at] = f;
      if (c.type == 0) message_frames.insert(at);
      if (f.id != kSqFrameId) problems << "frame " << at << " has a bad id\n";
      if (f.frame_type != c.type) problems << "frame " << at << " of the " << c.name << " chain has type " << f.frame_type << "\n";
      if (f.prev_frame != prev) problems << "frame " << at << " prev_frame " << f.prev_frame << " should be " << prev << "\n";
      if (static_cast<uint64_t>(at) + kFrameHeader + f.frame_length > size) problems << "frame " << at << " runs past the end\n";
      // Only message frames need lengths that nest: clen plus 238 within msg_length, and that
      // within frame_length.
      if (c.type == 0 && (f.msg_length > f.frame_length || static_cast<uint64_t>(kXmsg) + f.clen > f.msg_length)) {
        problems << "frame " << at << " lengths do not fit (frame " << f.frame_length << ", msg " << f.msg_length << ", clen " << f.clen << ")\n";
      }
      prev = at;
      at = f.next_frame;
    }
    // For an empty chain prev is still 0, so its tail must be 0 too.
    if (prev != c.tail) problems << c.name << " chain ends at " << prev << " but its tail is " << c.tail << "\n";
  }

  // The frames tile the data area from 256 to end_frame.
  uint64_t expect = kBaseHeader;
  // The map runs in offset order, so gaps, overlaps and frames in neither chain show up as a wrong
  // start. If the frame at 523 is unlinked and the next is at 790, 790 is reported where 523 was
  // expected. Counting then resumes from the frame found, so one gap gives one report.
  for (const auto& [at, f] : frames) {
    if (at != expect) problems << "frame at " << at << " where " << expect << " was expected\n";
    expect = static_cast<uint64_t>(at) + kFrameHeader + f.frame_length;
  }
  if (expect != size) problems << "frames end at " << expect << " but the file at " << size << "\n";

  // The index.
  if (img.index_bytes.size() % 12 != 0) problems << "index size " << img.index_bytes.size() << " is not a multiple of 12\n";
  // The first num_msg records are the messages; behind them only blank
  // records.
  if (img.index.size() < h.num_msg)
    problems << "num_msg " << h.num_msg << " but " << img.index.size() << " index records\n";
  std::set<uint32_t> referenced;
  uint32_t last_id = 0;
  for (size_t i = 0; i < img.index.size(); ++i) {
    const SqIndexRecord& r = img.index[i];
    if (i >= h.num_msg) {
      // All three fields are compared, as IsSqBlank looks at umsgid alone.
      if (r.ofs != kSqBlankRecord.ofs || r.umsgid != kSqBlankRecord.umsgid ||
          r.hash != kSqBlankRecord.hash) {
        problems << "index record " << i << " behind num_msg " << h.num_msg << " is not blank\n";
      }
      continue;
    }
    if (IsSqBlank(r)) {
      problems << "index record " << i << " within num_msg is blank\n";
      continue;
    }
    // Starting from 0 also reports a umsgid of 0. Each number is compared with the record before
    // it: 1, 5, 3, 4 reports only 3.
    if (r.umsgid <= last_id) problems << "umsgid " << r.umsgid << " not ascending\n";
    last_id = r.umsgid;
    if (r.umsgid >= h.uid) problems << "umsgid " << r.umsgid << " not below uid " << h.uid << "\n";
    if (!message_frames.count(r.ofs)) {
      problems << "index record " << r.umsgid << " names " << r.ofs << ", not a frame of the message chain\n";
      continue;
    }
    if (!referenced.insert(r.ofs).second) problems << "frame " << r.ofs << " is indexed twice\n";
    SqMessage m;
    if (!img.Message(r.ofs, m)) {
      problems << "message at " << r.ofs << " cannot be decoded\n";
      continue;
    }
    if (m.umsgid != r.umsgid) problems << "frame " << r.ofs << " holds umsgid " << m.umsgid << ", index " << r.umsgid << "\n";
    if (r.hash != SqHash(m.to)) problems << "index hash of " << r.umsgid << " does not match its addressee\n";
  }
  // The reverse direction: the loop above starts from the records and cannot notice a message
  // frame that none of them names.
  for (uint32_t at : message_frames) {
    if (!referenced.count(at)) problems << "message frame " << at << " has no index record\n";
  }
  return problems.str();
}

std::string CheckSquishStructure(const std::string& base) {
  return CheckSquishStructure(SquishImage::Load(base));
}

}  // namespace tolkar::test
