#pragma once

// The tests' own writer and reader of *.MSG message files, from the
// published 190-byte header layout (independent of the product's code).

#include <cstdint>
#include <string>
#include <vector>

#include "testutil/byte_writer.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {

struct MsgFile {
  std::string from;
  std::string to;
  std::string subject;
  std::string date_text = "01 Jan 24  12:00:00";
  uint16_t dest_node = 1;
  uint16_t orig_node = 2;
  uint16_t orig_net = 5020;
  uint16_t dest_net = 5020;
  uint32_t date_written = 0;
  uint32_t date_arrived = 0;
  uint16_t attributes = 0;
  std::string text;  // control lines and body, lines ended by CR
};

// Header bits of the attribute word.
inline constexpr uint16_t kMsgPrivate = 0x0001;
inline constexpr uint16_t kMsgCrash = 0x0002;
inline constexpr uint16_t kMsgSent = 0x0008;
inline constexpr uint16_t kMsgLocal = 0x0100;

// Header, text, one NUL.
inline Bytes EncodeMsgFile(const MsgFile& m) {
  ByteWriter w;
  w.Fixed(m.from, 36).Fixed(m.to, 36).Fixed(m.subject, 72).Fixed(m.date_text, 20);
  w.U16(0);  // timesRead
  w.U16(m.dest_node).U16(m.orig_node);
  w.U16(0);  // cost
  w.U16(m.orig_net).U16(m.dest_net);
  w.U32(m.date_written).U32(m.date_arrived);
  w.U16(0);  // replyTo
  w.U16(m.attributes);
  w.U16(0);  // nextReply
  w.Raw(m.text).U8(0);
  return w.bytes();
}

// The header fields and the text (every byte from 190 up to, not
// including, the last byte of the file).
inline MsgFile DecodeMsgFile(const Bytes& b) {
  MsgFile m;
  m.from = GetFixed(b, 0, 36);
  m.to = GetFixed(b, 36, 36);
  m.subject = GetFixed(b, 72, 72);
  m.date_text = GetFixed(b, 144, 20);
  m.dest_node = GetU16(b, 166);
  m.orig_node = GetU16(b, 168);
  m.orig_net = GetU16(b, 172);
  m.dest_net = GetU16(b, 174);
  m.date_written = GetU32(b, 176);
  m.date_arrived = GetU32(b, 180);
  m.attributes = GetU16(b, 186);
  if (b.size() > 191) m.text.assign(b.begin() + 190, b.end() - 1);
  return m;
}

inline void WriteMsgFile(const std::string& path, const MsgFile& m) {
  WriteFileBytes(path, EncodeMsgFile(m));
}

inline MsgFile ReadMsgFile(const std::string& path) { return DecodeMsgFile(ReadFileBytes(path)); }

// The text cut into lines at CR; a last line without CR is kept.
inline std::vector<std::string> MsgLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace tolkar::test
