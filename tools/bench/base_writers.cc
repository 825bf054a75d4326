#include "bench/base_writers.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "bench/bench_io.h"
#include "bench/squish_bytes.h"

namespace tolkar::bench {

namespace {

// The message header's umsgid field is valid.
constexpr uint32_t kSquishAttrUid = 0x00020000;

constexpr uint32_t kJamBaseHeader = 1024;
constexpr uint32_t kJamNoCrc = 0xFFFFFFFF;
constexpr uint32_t kJamTypeEcho = 0x01000000;
constexpr uint16_t kJamOAddress = 0;
constexpr uint16_t kJamSenderName = 2;
constexpr uint16_t kJamReceiverName = 3;
constexpr uint16_t kJamMsgId = 4;
constexpr uint16_t kJamSubject = 6;
constexpr uint16_t kJamPid = 7;
constexpr uint16_t kJamSeenBy2D = 2001;
constexpr uint16_t kJamPath2D = 2002;
// 2024-01-01 00:00:00, when the area was made.
constexpr uint32_t kJamCreated = 1704067200;

constexpr uint64_t kMsgMaxNumber = 32767;

constexpr uint64_t kMaxOffset = 0xFFFFFFFFull;

void CheckOffset(uint64_t end, std::string_view file) {
  if (end > kMaxOffset) {
    throw BenchError(std::string(file) +
                     " would pass 4 GiB, beyond its 32-bit offsets; use fewer messages");
  }
}

// A control line: 0x01, the name, ": ", the value and `end`.
void AppendKludge(std::string& out, std::string_view name, std::string_view value,
                  std::string_view end) {
  out.push_back('\x01');
  out.append(name).append(": ").append(value).append(end);
}

// The text lines of Squish and *.MSG after the body: SEEN-BY, then PATH as
// a control line.
void AppendTrail(std::string& out, const EchoMessage& m) {
  for (const std::string& line : m.seen_by) out.append("SEEN-BY: ").append(line).append("\r");
  AppendKludge(out, "PATH", m.path, "\r");
}

// ---------------------------------------------------------------------------

// Appends the frame of message `m`, numbered `number`, to `frame`: the
// frame header (no next frame yet, the one before it in its chain `prev`),
// the message header, the control information and the text. A free frame
// (frame_type 1) keeps the bytes of the message it held, as a delete
// leaves them.
void EncodeSquishFrame(std::string& frame, const EchoMessage& m, uint32_t number,
                       uint16_t frame_type, uint32_t prev) {
  std::string control;
  AppendKludge(control, "MSGID", m.msgid, "");
  AppendKludge(control, "PID", m.pid, "");
  control.push_back('\0');
  std::string text = m.body;
  AppendTrail(text, m);
  text.push_back('\0');

  const uint32_t msg_length = kSquishXmsg + static_cast<uint32_t>(control.size() + text.size());
  PutU32(frame, kSquishFrameId);
  PutU32(frame, 0);  // next_frame: filled in when the next frame of the chain is placed
  PutU32(frame, prev);
  PutU32(frame, msg_length);  // frame_length: no slack behind the message
  PutU32(frame, msg_length);
  PutU32(frame, static_cast<uint32_t>(control.size()));
  PutU16(frame, frame_type);
  PutU16(frame, 0);
  // The message header.
  PutU32(frame, kSquishAttrUid);
  PutFixed(frame, m.from, 36);
  PutFixed(frame, m.to, 36);
  PutFixed(frame, m.subject, 72);
  for (uint16_t v : {m.zone, m.net, m.node, m.point}) PutU16(frame, v);
  for (int k = 0; k < 4; ++k) PutU16(frame, 0);  // dest: echomail has none
  const uint16_t date = DosDate(m);
  const uint16_t time = DosTime(m);
  PutU16(frame, date);  // date_written
  PutU16(frame, time);
  PutU16(frame, date);  // date_arrived
  PutU16(frame, time);
  PutU16(frame, 0);                              // utc_ofs
  PutU32(frame, 0);                              // replyto
  for (int k = 0; k < 9; ++k) PutU32(frame, 0);  // replies
  PutU32(frame, number);                         // umsgid
  PutFixed(frame, FtscDate(m), 20);
  frame.append(control).append(text);
}

// One of the two chains of the data file while it is written: its first
// and last frame so far (0 for none).
struct ChainEnds {
  uint32_t head = 0;
  uint32_t tail = 0;
};

// Message k (from 0) of `total` is one of the `deleted` whose frames are
// free: they are spread evenly over the file, the way a reader deleting
// here and there leaves them.
bool IsDeleted(uint64_t k, uint64_t total, uint64_t deleted) {
  return ((k + 1) * deleted) / total > (k * deleted) / total;
}

SquishBaseStats WriteSquish(const std::string& dir, EchoMailGenerator& gen, uint64_t free_frames) {
  if (free_frames > gen.count()) {
    throw BenchError("cannot make " + std::to_string(free_frames) + " free frames out of " +
                     std::to_string(gen.count()) + " messages");
  }
  OutFile sqd(dir + "/area.sqd");
  OutFile sqi(dir + "/area.sqi");
  sqd.Append(std::string(kSquishBaseHeader, '\0'));  // filled in at the end

  EchoMessage m;
  std::string frame;
  std::string index;
  std::string link;
  SquishBaseStats stats;
  ChainEnds messages, free;
  uint64_t number = 0;
  while (gen.Next(m)) {
    // Numbers are never reused: a deleted message leaves a gap.
    const uint64_t k = number++;
    const bool deleted = IsDeleted(k, gen.count(), free_frames);
    ChainEnds& chain = deleted ? free : messages;
    const uint64_t ofs = sqd.size();
    frame.clear();
    EncodeSquishFrame(frame, m, static_cast<uint32_t>(number),
                      deleted ? kSquishFreeFrame : kSquishMessageFrame, chain.tail);
    CheckOffset(ofs + frame.size(), "area.sqd");
    sqd.Append(frame);
    if (chain.tail != 0) {
      link.clear();
      PutU32(link, static_cast<uint32_t>(ofs));
      sqd.WriteAt(chain.tail + 4, link);  // the frame before it: next_frame
    }
    if (chain.head == 0) chain.head = static_cast<uint32_t>(ofs);
    chain.tail = static_cast<uint32_t>(ofs);
    if (deleted) {
      ++stats.free_frames;
      stats.free_bytes += frame.size() - kSquishFrameHeader;
      continue;
    }
    ++stats.messages;
    if (m.to == kRobotName) ++stats.to_robot;
    index.clear();
    PutU32(index, static_cast<uint32_t>(ofs));
    PutU32(index, static_cast<uint32_t>(number));
    PutU32(index, SquishHash(std::string_view(m.to).substr(0, 35)));
    sqi.Append(index);
  }

  std::string header;
  PutU16(header, kSquishBaseHeader);
  PutU16(header, 0);
  PutU32(header, static_cast<uint32_t>(stats.messages));  // num_msg
  PutU32(header, static_cast<uint32_t>(stats.messages));  // high_msg
  PutU32(header, 0);                                      // skip_msg
  PutU32(header, 0);                                      // high_water
  PutU32(header, static_cast<uint32_t>(number + 1));      // uid
  PutFixed(header, "area", 80);
  PutU32(header, messages.head);                      // begin_frame
  PutU32(header, messages.tail);                      // last_frame
  PutU32(header, free.head);                          // free_frame
  PutU32(header, free.tail);                          // last_free_frame
  PutU32(header, static_cast<uint32_t>(sqd.size()));  // end_frame
  PutU32(header, 0);                                  // max_msg: no limit
  PutU16(header, 0);                                  // keep_days
  PutU16(header, kSquishFrameHeader);
  header.append(124, '\0');
  sqd.WriteAt(0, header);
  sqd.Close();
  sqi.Close();
  return stats;
}

// ---------------------------------------------------------------------------

void PutSubfield(std::string& out, uint16_t id, std::string_view data) {
  PutU16(out, id);
  PutU16(out, 0);
  PutU32(out, static_cast<uint32_t>(data.size()));
  out.append(data);
}

void WriteJam(const std::string& dir, EchoMailGenerator& gen) {
  OutFile jhr(dir + "/area.jhr");
  OutFile jdx(dir + "/area.jdx");
  OutFile jdt(dir + "/area.jdt");
  WriteWholeFile(dir + "/area.jlr", "");

  std::string base;
  base.append("JAM", 3).push_back('\0');
  PutU32(base, kJamCreated);
  PutU32(base, 0);                                   // ModCounter
  PutU32(base, static_cast<uint32_t>(gen.count()));  // ActiveMsgs
  PutU32(base, kJamNoCrc);                           // no password
  PutU32(base, 1);                                   // BaseMsgNum
  base.append(1000, '\0');
  jhr.Append(base);

  EchoMessage m;
  std::string sub;
  std::string header;
  std::string index;
  uint32_t number = 0;
  while (gen.Next(m)) {
    ++number;
    sub.clear();
    PutSubfield(sub, kJamOAddress, m.address);
    PutSubfield(sub, kJamSenderName, m.from);
    PutSubfield(sub, kJamReceiverName, m.to);
    PutSubfield(sub, kJamSubject, m.subject);
    PutSubfield(sub, kJamMsgId, m.msgid);
    PutSubfield(sub, kJamPid, m.pid);
    for (const std::string& line : m.seen_by) PutSubfield(sub, kJamSeenBy2D, line);
    PutSubfield(sub, kJamPath2D, m.path);

    const uint64_t hdr_offset = jhr.size();
    const uint64_t txt_offset = jdt.size();
    CheckOffset(hdr_offset + 76 + sub.size(), "area.jhr");
    CheckOffset(txt_offset + m.body.size(), "area.jdt");
    const uint32_t processed = m.unix_time + 900;  // tossed a quarter of an hour later

    header.clear();
    header.append("JAM", 3).push_back('\0');
    PutU16(header, 1);  // revision
    PutU16(header, 0);
    PutU32(header, static_cast<uint32_t>(sub.size()));
    PutU32(header, 0);  // TimesRead
    PutU32(header, JamCrc(m.msgid));
    PutU32(header, kJamNoCrc);  // no REPLY line
    PutU32(header, 0);          // ReplyTo
    PutU32(header, 0);          // Reply1st
    PutU32(header, 0);          // ReplyNext
    PutU32(header, m.unix_time);
    PutU32(header, processed);  // DateReceived
    PutU32(header, processed);  // DateProcessed
    PutU32(header, number);
    PutU32(header, kJamTypeEcho);
    PutU32(header, 0);  // Attribute2
    PutU32(header, static_cast<uint32_t>(txt_offset));
    PutU32(header, static_cast<uint32_t>(m.body.size()));
    PutU32(header, kJamNoCrc);  // no password
    PutU32(header, 0);          // Cost
    header.append(sub);
    jhr.Append(header);
    jdt.Append(m.body);

    index.clear();
    PutU32(index, JamCrc(m.to));
    PutU32(index, static_cast<uint32_t>(hdr_offset));
    jdx.Append(index);
  }
  jhr.Close();
  jdx.Close();
  jdt.Close();
}

// ---------------------------------------------------------------------------

void WriteMsg(const std::string& dir, EchoMailGenerator& gen) {
  if (gen.count() > kMsgMaxNumber) {
    throw BenchError("a *.MSG base holds at most " + std::to_string(kMsgMaxNumber) + " messages");
  }
  EchoMessage m;
  std::string file;
  uint64_t number = 0;
  while (gen.Next(m)) {
    ++number;
    file.clear();
    PutFixed(file, m.from, 36);
    PutFixed(file, m.to, 36);
    PutFixed(file, m.subject, 72);
    PutFixed(file, FtscDate(m), 20);
    PutU16(file, 0);       // timesRead
    PutU16(file, 1);       // destNode: this system, 2:5020/1
    PutU16(file, m.node);  // origNode
    PutU16(file, 0);       // cost
    PutU16(file, m.net);   // origNet
    PutU16(file, 5020);    // destNet
    const uint16_t date = DosDate(m);
    const uint16_t time = DosTime(m);
    PutU16(file, date);  // dateWritten: date word, then time word
    PutU16(file, time);
    PutU16(file, date);  // dateArrived
    PutU16(file, time);
    PutU16(file, 0);  // replyTo
    PutU16(file, 0);  // attributes
    PutU16(file, 0);  // nextReply
    AppendKludge(file, "MSGID", m.msgid, "\r");
    AppendKludge(file, "PID", m.pid, "\r");
    file.append(m.body);
    AppendTrail(file, m);
    file.push_back('\0');
    WriteWholeFile(dir + "/" + std::to_string(number) + ".msg", file);
  }
}

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

bool EndsWithMsg(const std::string& name) {
  if (name.size() < 5) return false;
  const std::string_view ext = std::string_view(name).substr(name.size() - 4);
  return ext[0] == '.' && (ext[1] | 0x20) == 'm' && (ext[2] | 0x20) == 's' &&
         (ext[3] | 0x20) == 'g';
}

}  // namespace

std::string_view FormatName(BaseFormat format) {
  switch (format) {
    case BaseFormat::kSquish:
      return "squish";
    case BaseFormat::kJam:
      return "jam";
    case BaseFormat::kMsg:
      return "msg";
  }
  return "?";
}

std::optional<BaseFormat> ParseFormat(std::string_view name) {
  for (BaseFormat f : {BaseFormat::kSquish, BaseFormat::kJam, BaseFormat::kMsg}) {
    if (FormatName(f) == name) return f;
  }
  return std::nullopt;
}

void WriteBase(BaseFormat format, const std::string& dir, EchoMailGenerator& gen) {
  switch (format) {
    case BaseFormat::kSquish:
      WriteSquish(dir, gen, 0);
      return;
    case BaseFormat::kJam:
      WriteJam(dir, gen);
      return;
    case BaseFormat::kMsg:
      WriteMsg(dir, gen);
      return;
  }
}

SquishBaseStats WriteSquishWithFreeFrames(const std::string& dir, EchoMailGenerator& gen,
                                          uint64_t free_frames) {
  return WriteSquish(dir, gen, free_frames);
}

std::string BaseSpecifier(BaseFormat format, const std::string& dir) {
  switch (format) {
    case BaseFormat::kSquish:
      return "S" + dir + "/area";
    case BaseFormat::kJam:
      return "J" + dir + "/area";
    case BaseFormat::kMsg:
      return "F" + dir;
  }
  return "";
}

uint64_t StoredMessages(BaseFormat format, const std::string& dir) {
  switch (format) {
    case BaseFormat::kSquish:
      return GetU32(ReadFileStart(dir + "/area.sqd", kSquishBaseHeader), 4);
    case BaseFormat::kJam:
      return GetU32(ReadFileStart(dir + "/area.jhr", kJamBaseHeader), 12);
    case BaseFormat::kMsg: {
      uint64_t count = 0;
      std::error_code ec;
      for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
           it.increment(ec)) {
        if (it->is_regular_file() && EndsWithMsg(it->path().filename().string())) ++count;
      }
      if (ec) throw BenchError("cannot list " + dir + ": " + ec.message());
      return count;
    }
  }
  return 0;
}

uint32_t SquishHash(std::string_view name) {
  uint32_t hash = 0;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    hash = (hash << 4) + c;
    const uint32_t top = hash & 0xF0000000u;
    if (top != 0) hash |= top >> 24;
  }
  return hash & 0x7FFFFFFFu;
}

uint32_t JamCrc(std::string_view text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    crc = kCrcTable[(crc ^ c) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

}  // namespace tolkar::bench
