#pragma once

// Shared pieces of the JAM tests: bases built byte by byte from the JAM
// layout (never by the product's encoders), a fixture with a temporary
// directory, a fixed clock and the real file hooks, and small helpers to
// look at what the product wrote through the tests' own JAM reader.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/date_time.h"
#include "support/file_hooks.h"
#include "testutil/byte_writer.h"
#include "testutil/jam_reader.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {

struct SubfieldSpec {
  uint16_t lo;
  std::string data;
  uint16_t hi = 0;
};

// One message of a fixture base. Offsets and lengths left at -1 are the
// true ones; a test sets them to damage the base.
struct JamMsgSpec {
  std::vector<SubfieldSpec> subfields;
  std::string text;  // the bytes stored in the .JDT file
  uint32_t attribute = 0;
  uint32_t attribute2 = 0;
  uint32_t date_written = 0;
  uint32_t date_processed = 0;
  uint32_t times_read = 0;
  uint32_t reply_to = 0, reply_1st = 0, reply_next = 0;
  uint32_t cost = 0;
  uint32_t msgid_crc = 0xFFFFFFFF;
  uint32_t reply_crc = 0xFFFFFFFF;
  uint32_t message_number = 0;  // 0: BaseMsgNum + its index position
  int64_t subfield_len = -1;
  int64_t txt_offset = -1;
  int64_t txt_len = -1;
  int64_t hdr_offset = -1;  // the index entry's HdrOffset
  bool deleted = false;     // index entry 0xFFFFFFFF (the header is still written)
};

// Writes the four files of a base from the layout.
struct JamBaseSpec {
  uint32_t base_msg_num = 1;
  int64_t active_msgs = -1;  // -1: the number of index entries
  uint32_t mod_counter = 0;
  uint32_t date_created = 0x5F000000;
  std::vector<JamMsgSpec> messages;
  bool with_jlr = true;
  std::string ext_case = "lower";  // "lower": area.jhr, "upper": area.JHR
  // Extra bytes appended to the .JDX file (a cut record).
  std::string jdx_tail;
};

inline std::string JamExt(const JamBaseSpec& layout, const std::string& lower) {
  if (layout.ext_case == "lower") return lower;
  std::string up = lower;
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return up;
}

inline void WriteJamBase(const std::string& base_path, const JamBaseSpec& layout) {
  ByteWriter jhr, jdx, jdt;
  // Message headers first, to learn the index offsets.
  std::vector<uint32_t> offsets;
  ByteWriter msgs;
  for (size_t k = 0; k < layout.messages.size(); ++k) {
    const JamMsgSpec& m = layout.messages[k];
    ByteWriter sub;
    for (const auto& s : m.subfields) {
      sub.U16(s.lo).U16(s.hi).U32(static_cast<uint32_t>(s.data.size())).Raw(s.data);
    }
    const uint32_t txt_offset = static_cast<uint32_t>(jdt.size());
    jdt.Raw(m.text);
    offsets.push_back(static_cast<uint32_t>(1024 + msgs.size()));
    msgs.Raw("JAM").U8(0);
    msgs.U16(1).U16(0);
    msgs.U32(m.subfield_len >= 0 ? static_cast<uint32_t>(m.subfield_len) : static_cast<uint32_t>(sub.size()));
    msgs.U32(m.times_read).U32(m.msgid_crc).U32(m.reply_crc);
    msgs.U32(m.reply_to).U32(m.reply_1st).U32(m.reply_next);
    msgs.U32(m.date_written).U32(0).U32(m.date_processed);
    msgs.U32(m.message_number != 0 ? m.message_number : layout.base_msg_num + static_cast<uint32_t>(k));
    msgs.U32(m.attribute).U32(m.attribute2);
    msgs.U32(m.txt_offset >= 0 ? static_cast<uint32_t>(m.txt_offset) : txt_offset);
    msgs.U32(m.txt_len >= 0 ? static_cast<uint32_t>(m.txt_len) : static_cast<uint32_t>(m.text.size()));
    msgs.U32(0xFFFFFFFF).U32(m.cost);
    msgs.Raw(sub.bytes());
  }
  for (size_t k = 0; k < layout.messages.size(); ++k) {
    const JamMsgSpec& m = layout.messages[k];
    jdx.U32(0xFFFFFFFF);  // UserCRC is not read
    if (m.deleted) {
      jdx.U32(0xFFFFFFFF);
    } else {
      jdx.U32(m.hdr_offset >= 0 ? static_cast<uint32_t>(m.hdr_offset) : offsets[k]);
    }
  }
  jdx.Raw(layout.jdx_tail);
  const uint32_t active = layout.active_msgs >= 0 ? static_cast<uint32_t>(layout.active_msgs)
                                                : static_cast<uint32_t>(layout.messages.size());
  jhr.Raw("JAM").U8(0).U32(layout.date_created).U32(layout.mod_counter).U32(active);
  jhr.U32(0xFFFFFFFF).U32(layout.base_msg_num).Zeros(1000);
  jhr.Raw(msgs.bytes());
  WriteFileBytes(base_path + JamExt(layout, ".jhr"), jhr.bytes());
  WriteFileBytes(base_path + JamExt(layout, ".jdx"), jdx.bytes());
  WriteFileBytes(base_path + JamExt(layout, ".jdt"), jdt.bytes());
  if (layout.with_jlr) WriteFileBytes(base_path + JamExt(layout, ".jlr"), {});
}

inline MsgDateTime JamFixedNow() {
  MsgDateTime t;
  t.Year = 2005;
  t.Month = 12;
  t.Day = 31;
  t.Hour = 23;
  t.Minute = 59;
  t.Second = 58;
  t.Hundredths = 42;
  return t;
}

// 2005-12-31 23:59:58 in seconds since 1970, counted without a zone.
inline constexpr uint32_t kJamFixedNowUnix = 1136073598;

class JamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    SetClockSource([] { return JamFixedNow(); });
    ResetMsgSerial();
    base_ = dir_.Sub("area");
  }
  void TearDown() override {
    SetClockSource(nullptr);
    InstallFileHooks();
  }

  // The base as the tests' own reader sees it.
  JamArea Read() {
    JamArea area;
    std::string error;
    EXPECT_TRUE(area.Load(base_, &error)) << error;
    return area;
  }
  std::vector<JamMessageRec> Messages(const JamArea& area) {
    std::vector<JamMessageRec> v;
    std::string error;
    EXPECT_TRUE(area.Messages(v, &error)) << error;
    return v;
  }

  TempDir dir_;
  std::string base_;
};

// Every line of a text (CR-separated), for readable comparisons.
inline std::vector<std::string> SplitCR(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\r') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

}  // namespace tolkar::test
