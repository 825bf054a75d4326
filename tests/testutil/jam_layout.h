#pragma once

// The tests' own writer of JAM bases, byte by byte from the published
// layout (never by the product's encoders), so that a test can disagree
// with the code. A base is described message by message; offsets, lengths
// and counts left at -1 are the true ones, and a test sets them to build
// the states other programs leave (deleted entries, DELETED headers,
// counts that disagree, cut files, subfields with a HiID).

#include <cstdint>
#include <string>
#include <vector>

#include "testutil/temp_dir.h"

namespace tolkar::test {

struct SubfieldSpec {
  uint16_t lo;
  std::string data;
  uint16_t hi = 0;
};

// One message of a fixture base.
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
  int64_t message_number = -1;  // -1: BaseMsgNum + its index position
  int64_t subfield_len = -1;
  int64_t txt_offset = -1;
  int64_t txt_len = -1;
  int64_t hdr_offset = -1;  // the index entry's HdrOffset
  bool deleted = false;     // index entry 0xFFFFFFFF in both fields (the header is still written)
};

struct JamBaseSpec {
  uint32_t base_msg_num = 1;
  int64_t active_msgs = -1;  // -1: the number of index entries
  uint32_t mod_counter = 0;
  uint32_t date_created = 0x5F000000;
  std::vector<JamMsgSpec> messages;
  bool with_jlr = true;
  std::string ext_case = "lower";  // "lower": area.jhr, "upper": area.JHR
  // Extra bytes appended to the .JDX file (a cut record) and to the .JHR
  // file (a cut header, or headers no entry names).
  std::string jdx_tail;
  Bytes jhr_tail;
};

// The extension in the case of the layout.
std::string JamExt(const JamBaseSpec& layout, const std::string& lower);

// The 76-byte fixed header of `m` and its subfields, for message `number`
// with its text at `txt_offset` (unless the layout sets them).
Bytes JamHeaderBytes(const JamMsgSpec& m, uint32_t number, uint32_t txt_offset);

// Writes the four files of a base from the layout: the base header, the
// message headers in order behind it, the texts in order, one index entry
// per message (UserCRC 0xFFFFFFFF), an empty .JLR file.
void WriteJamBase(const std::string& base_path, const JamBaseSpec& layout);

}  // namespace tolkar::test
