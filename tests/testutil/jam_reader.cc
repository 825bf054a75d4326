/*
 * Loads the files of a JAM area into memory and decodes records from there. Load fills the byte
 * vectors, the base header and the index; the const methods work only on those, so it has to
 * succeed first. Messages walks the index and calls HeaderAt and TextOf for each entry not marked
 * deleted, and LiveMessages filters that result. A failure returns false and, if the caller passed
 * a string, leaves a reason in it; the output argument may then be partly filled.
 */
#include "testutil/jam_reader.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace tolkar::test {
namespace {

constexpr size_t kBaseHeaderSize = 1024;
constexpr size_t kMsgHeaderSize = 76;

// Entry i is what the register becomes when byte i is shifted through it bit by bit, so that
// JamNameCrc can advance a whole byte with one lookup.
std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[i] = c;
  }
  return t;
}

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// An empty file counts as read: the result is true and `out` is empty.
bool Slurp(const std::string& name, std::vector<uint8_t>& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

std::string Bytes4(const std::vector<uint8_t>& b, size_t at) {
  std::string s;
  for (size_t i = 0; i < 4 && at + i < b.size(); ++i) s.push_back(static_cast<char>(b[at + i]));
  return s;
}

}  // namespace

// The table is built on the first call and kept. Empty text returns the start value 0xFFFFFFFF.
uint32_t JamNameCrc(std::string_view text) {
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : text) {
    auto b = static_cast<uint8_t>(ch);
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + ('a' - 'A'));
    crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

bool ReadLe16(const std::vector<uint8_t>& b, size_t at, uint16_t& v) {
  // Testing `at` against the size first keeps the subtraction from wrapping around. With 5 bytes
  // and `at` 4 only one byte is left, so the read fails and `v` keeps its old value.
  if (at > b.size() || b.size() - at < 2) return false;
  v = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
  return true;
}

bool ReadLe32(const std::vector<uint8_t>& b, size_t at, uint32_t& v) {
  if (at > b.size() || b.size() - at < 4) return false;
  v = static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
      (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
  return true;
}

std::optional<std::string> FindNoCase(const std::string& path) {
  std::error_code ec;
  // An exact match wins over names that differ in case. Without one, the first match in directory
  // order is taken, and that order is unspecified.
  if (fs::exists(path, ec)) return path;
  fs::path p(path);
  // A bare file name has an empty parent path, which cannot be listed, so the current directory
  // stands in for it.
  fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
  std::string want = p.filename().string();
  auto lower = [](std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return s;
  };
  // Passing `ec` makes a directory that cannot be opened an empty range, which ends in nullopt
  // instead of an exception.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (lower(e.path().filename().string()) == lower(want)) return e.path().string();
  }
  return std::nullopt;
}

// The pointer leads into `subfields` and is valid only while that vector is unchanged. The HiID
// plays no part in the match.
const JamSubfieldRec* JamMsgHeaderRec::Find(uint16_t id) const {
  for (const auto& s : subfields) {
    if (s.lo_id == id) return &s;
  }
  return nullptr;
}

std::vector<std::string> JamMsgHeaderRec::All(uint16_t id) const {
  std::vector<std::string> v;
  for (const auto& s : subfields) {
    if (s.lo_id == id) v.push_back(s.data);
  }
  return v;
}

std::vector<uint16_t> JamMsgHeaderRec::Ids() const {
  std::vector<uint16_t> v;
  for (const auto& s : subfields) v.push_back(s.lo_id);
  return v;
}

// The area is reset first because index and lastread are appended to; a second Load would
// otherwise keep the old records. After a failure, the files read up to that point stay in the
// members.
bool JamArea::Load(const std::string& base_path, std::string* error) {
  *this = JamArea();
  struct FileSlot {
    const char* ext;
    std::vector<uint8_t>* bytes;
    std::string* name;
  };
  const FileSlot slots[] = {{".jhr", &jhr, &jhr_name},
                            {".jdx", &jdx, &jdx_name},
                            {".jdt", &jdt, &jdt_name},
                            {".jlr", &jlr, &jlr_name}};
  for (const auto& slot : slots) {
    auto found = FindNoCase(base_path + slot.ext);
    if (!found || !Slurp(*found, *slot.bytes)) {
      // Skipping here leaves jlr_name empty, and has_lastread is derived from that below.
      if (std::string(slot.ext) == ".jlr") continue;
      SetError(error, "no " + base_path + slot.ext + " in any case");
      return false;
    }
    *slot.name = *found;
  }
  has_lastread = !jlr_name.empty();

  // This check covers the fixed offsets read below, which is why the results of those reads are
  // not tested.
  if (jhr.size() < kBaseHeaderSize) {
    SetError(error, "base header short: " + std::to_string(jhr.size()) + " bytes");
    return false;
  }
  base.signature = Bytes4(jhr, 0);
  ReadLe32(jhr, 4, base.date_created);
  ReadLe32(jhr, 8, base.mod_counter);
  ReadLe32(jhr, 12, base.active_msgs);
  ReadLe32(jhr, 16, base.password_crc);
  ReadLe32(jhr, 20, base.base_msg_num);
  base.reserved.assign(jhr.begin() + 24, jhr.begin() + kBaseHeaderSize);

  // Only whole records are taken. A .JDX of 20 bytes gives two entries; the last 4 bytes remain
  // visible in `jdx` alone.
  for (size_t at = 0; at + 8 <= jdx.size(); at += 8) {
    JamIndexRec r;
    ReadLe32(jdx, at, r.user_crc);
    ReadLe32(jdx, at + 4, r.hdr_offset);
    index.push_back(r);
  }
  for (size_t at = 0; at + 16 <= jlr.size(); at += 16) {
    JamLastReadRec r;
    ReadLe32(jlr, at, r.user_crc);
    ReadLe32(jlr, at + 4, r.user_id);
    ReadLe32(jlr, at + 8, r.last_read_msg);
    ReadLe32(jlr, at + 12, r.high_read_msg);
    lastread.push_back(r);
  }
  return true;
}

bool JamArea::HeaderAt(uint32_t offset, JamMsgHeaderRec& out, std::string* error) const {
  out = JamMsgHeaderRec();
  // An offset equal to the file size passes the first test and fails the second, with 0 bytes
  // left. Once both hold, the fixed-field reads below cannot fail.
  if (offset > jhr.size() || jhr.size() - offset < kMsgHeaderSize) {
    SetError(error, "header at " + std::to_string(offset) + " runs past the .JHR file of " +
                        std::to_string(jhr.size()) + " bytes");
    return false;
  }
  const size_t o = offset;
  out.offset = offset;
  out.signature = Bytes4(jhr, o);
  ReadLe16(jhr, o + 4, out.revision);
  ReadLe16(jhr, o + 6, out.reserved_word);
  ReadLe32(jhr, o + 8, out.subfield_len);
  ReadLe32(jhr, o + 12, out.times_read);
  ReadLe32(jhr, o + 16, out.msgid_crc);
  ReadLe32(jhr, o + 20, out.reply_crc);
  ReadLe32(jhr, o + 24, out.reply_to);
  ReadLe32(jhr, o + 28, out.reply_1st);
  ReadLe32(jhr, o + 32, out.reply_next);
  ReadLe32(jhr, o + 36, out.date_written);
  ReadLe32(jhr, o + 40, out.date_received);
  ReadLe32(jhr, o + 44, out.date_processed);
  ReadLe32(jhr, o + 48, out.message_number);
  ReadLe32(jhr, o + 52, out.attribute);
  ReadLe32(jhr, o + 56, out.attribute2);
  ReadLe32(jhr, o + 60, out.txt_offset);
  ReadLe32(jhr, o + 64, out.txt_len);
  ReadLe32(jhr, o + 68, out.password_crc);
  ReadLe32(jhr, o + 72, out.cost);

  const size_t start = o + kMsgHeaderSize;
  // `start` is at most the file size after the check above, so the subtraction cannot wrap. Fields
  // decoded so far stay in `out` when this fails.
  if (out.subfield_len > jhr.size() - start) {
    SetError(error, "SubfieldLen " + std::to_string(out.subfield_len) + " at " +
                        std::to_string(offset) + " runs past the .JHR file");
    return false;
  }
  const size_t end = start + out.subfield_len;
  size_t at = start;
  while (at < end) {
    // Each subfield has 8 bytes of its own header before the data. With SubfieldLen 13 and a data
    // length of 5, `at` moves by 8 and then by 5, ending exactly at `end`. A data length of 6
    // would exceed the 5 bytes left and be reported.
    if (end - at < 8) {
      SetError(error, "subfield header cut at " + std::to_string(at));
      return false;
    }
    JamSubfieldRec s;
    ReadLe16(jhr, at, s.lo_id);
    ReadLe16(jhr, at + 2, s.hi_id);
    ReadLe32(jhr, at + 4, s.dat_len);
    at += 8;
    if (s.dat_len > end - at) {
      SetError(error, "subfield data of " + std::to_string(s.dat_len) + " bytes at " +
                          std::to_string(at) + " runs past SubfieldLen");
      return false;
    }
    s.data.assign(reinterpret_cast<const char*>(jhr.data() + at), s.dat_len);
    at += s.dat_len;
    out.subfields.push_back(std::move(s));
  }
  return true;
}

bool JamArea::TextOf(const JamMsgHeaderRec& header, std::string& out, std::string* error) const {
  out.clear();
  // An empty text exactly at the end of the file is accepted.
  if (header.txt_offset > jdt.size() || header.txt_len > jdt.size() - header.txt_offset) {
    SetError(error, "text at " + std::to_string(header.txt_offset) + " of " +
                        std::to_string(header.txt_len) + " bytes runs past the .JDT file of " +
                        std::to_string(jdt.size()) + " bytes");
    return false;
  }
  out.assign(reinterpret_cast<const char*>(jdt.data() + header.txt_offset), header.txt_len);
  return true;
}

bool JamArea::Messages(std::vector<JamMessageRec>& out, std::string* error) const {
  out.clear();
  for (size_t k = 0; k < index.size(); ++k) {
    // Deleted entries are left out but still use up a number. With a base number of 1 and the
    // second of three entries deleted, the messages are numbered 1 and 3.
    if (index[k].hdr_offset == kJamDeleted) continue;
    JamMessageRec m;
    m.position = static_cast<uint32_t>(k);
    // The number comes from the index position and not from the header, so a test can compare it
    // with header.message_number.
    m.number = base.base_msg_num + static_cast<uint32_t>(k);
    m.index = index[k];
    std::string why;
    // The order matters: TextOf takes its offset and length from the header that HeaderAt has just
    // filled.
    if (!HeaderAt(index[k].hdr_offset, m.header, &why) || !TextOf(m.header, m.text, &why)) {
      SetError(error, "index entry " + std::to_string(k) + ": " + why);
      return false;
    }
    out.push_back(std::move(m));
  }
  return true;
}

bool JamArea::LiveMessages(std::vector<JamMessageRec>& out, std::string* error) const {
  if (!Messages(out, error)) return false;
  // The filter runs after decoding, so a broken header or text fails the call even if its message
  // carries the DELETED attribute.
  std::erase_if(
      out, [](const JamMessageRec& m) { return (m.header.attribute & jam_attr::kDeleted) != 0; });
  return true;
}

// GoogleTest finds this overload through the argument's namespace and prints values with it when a
// comparison fails.
void PrintTo(const Sub& s, std::ostream* os) { *os << "{" << s.id << ", \"" << s.data << "\"}"; }

// HiID and the stored length are dropped, so subfields that differ only in HiID compare equal as
// Sub.
std::vector<Sub> SubsOf(const JamMsgHeaderRec& h) {
  std::vector<Sub> v;
  for (const auto& s : h.subfields) v.push_back({s.lo_id, s.data});
  return v;
}

}  // namespace tolkar::test
