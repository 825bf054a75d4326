/*
 * Builds a JAM message base in memory and writes it out as files. WriteJamBase goes over the
 * messages twice: first it lays out texts and headers and notes where each header will stand, then
 * it turns those offsets into index entries. JamHeaderBytes serializes one message, preferring a
 * value set in the spec to the computed one. Offsets come from buffer sizes, since the files are
 * written only at the end.
 */
#include "testutil/jam_layout.h"

#include "testutil/byte_writer.h"

namespace tolkar::test {

std::string JamExt(const JamBaseSpec& layout, const std::string& lower) {
  if (layout.ext_case == "lower") return lower;
  std::string up = lower;
  for (char& c : up) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return up;
}

Bytes JamHeaderBytes(const JamMsgSpec& m, uint32_t number, uint32_t txt_offset) {
  // The subfields are serialized first because their total size goes into the fixed header ahead
  // of them. One subfield with 5 data bytes gives 8 + 5 = 13.
  ByteWriter sub;
  for (const auto& s : m.subfields) {
    sub.U16(s.lo).U16(s.hi).U32(static_cast<uint32_t>(s.data.size())).Raw(s.data);
  }
  ByteWriter h;
  h.Raw("JAM").U8(0);
  h.U16(1).U16(0);
  h.U32(m.subfield_len >= 0 ? static_cast<uint32_t>(m.subfield_len)
                            : static_cast<uint32_t>(sub.size()));
  h.U32(m.times_read).U32(m.msgid_crc).U32(m.reply_crc);
  h.U32(m.reply_to).U32(m.reply_1st).U32(m.reply_next);
  h.U32(m.date_written).U32(0).U32(m.date_processed);
  h.U32(m.message_number >= 0 ? static_cast<uint32_t>(m.message_number) : number);
  h.U32(m.attribute).U32(m.attribute2);
  h.U32(m.txt_offset >= 0 ? static_cast<uint32_t>(m.txt_offset) : txt_offset);
  h.U32(m.txt_len >= 0 ? static_cast<uint32_t>(m.txt_len) : static_cast<uint32_t>(m.text.size()));
  h.U32(0xFFFFFFFF).U32(m.cost);
  h.Raw(sub.bytes());
  return h.bytes();
}

void WriteJamBase(const std::string& base_path, const JamBaseSpec& layout) {
  ByteWriter jhr, jdx, jdt, msgs;
  std::vector<uint32_t> offsets;
  for (size_t k = 0; k < layout.messages.size(); ++k) {
    const JamMsgSpec& m = layout.messages[k];
    const auto txt_offset = static_cast<uint32_t>(jdt.size());
    jdt.Raw(m.text);
    // msgs starts behind the 1024-byte base header. The first message header stands at 1024; if it
    // has 13 bytes of subfields, the second stands at 1024 + 76 + 13 = 1113.
    offsets.push_back(static_cast<uint32_t>(1024 + msgs.size()));
    msgs.Raw(JamHeaderBytes(m, layout.base_msg_num + static_cast<uint32_t>(k), txt_offset));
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
  // The default includes deleted messages, as they get an index entry too.
  const uint32_t active = layout.active_msgs >= 0 ? static_cast<uint32_t>(layout.active_msgs)
                                                  : static_cast<uint32_t>(layout.messages.size());
  jhr.Raw("JAM").U8(0).U32(layout.date_created).U32(layout.mod_counter).U32(active);
  // The fields up to here take 24 bytes; the zeros fill them up to the 1024 that the offsets count
  // from.
  jhr.U32(0xFFFFFFFF).U32(layout.base_msg_num).Zeros(1000);
  jhr.Raw(msgs.bytes());
  jhr.Raw(layout.jhr_tail);
  WriteFileBytes(base_path + JamExt(layout, ".jhr"), jhr.bytes());
  WriteFileBytes(base_path + JamExt(layout, ".jdx"), jdx.bytes());
  WriteFileBytes(base_path + JamExt(layout, ".jdt"), jdt.bytes());
  if (layout.with_jlr) WriteFileBytes(base_path + JamExt(layout, ".jlr"), {});
}

}  // namespace tolkar::test
