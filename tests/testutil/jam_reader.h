#pragma once

// The tests' own reader of a JAM message area, written from the published
// record layouts and independent of the product code, so that a test can
// disagree with it. It reads the four files (found without regard to the
// case of their names), lists the index entries, decodes the message
// headers with every subfield as stored, and hands out the texts.
//
// Every offset and length is checked against the bytes read; a record that
// does not fit is reported, never read past.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tolkar::test {

// Subfield identifiers (LoID).
namespace jam_id {
inline constexpr uint16_t kOAddress = 0;
inline constexpr uint16_t kDAddress = 1;
inline constexpr uint16_t kSenderName = 2;
inline constexpr uint16_t kReceiverName = 3;
inline constexpr uint16_t kMsgId = 4;
inline constexpr uint16_t kReplyId = 5;
inline constexpr uint16_t kSubject = 6;
inline constexpr uint16_t kPid = 7;
inline constexpr uint16_t kTrace = 8;
inline constexpr uint16_t kEnclosedFile = 9;
inline constexpr uint16_t kEnclosedFileWAlias = 10;
inline constexpr uint16_t kEnclosedFreq = 11;
inline constexpr uint16_t kFtsKludge = 2000;
inline constexpr uint16_t kSeenBy2D = 2001;
inline constexpr uint16_t kPath2D = 2002;
inline constexpr uint16_t kFlags = 2003;
inline constexpr uint16_t kTzUtcInfo = 2004;
}  // namespace jam_id

// JAM attribute bits.
namespace jam_attr {
inline constexpr uint32_t kLocal = 0x00000001;
inline constexpr uint32_t kInTransit = 0x00000002;
inline constexpr uint32_t kPrivate = 0x00000004;
inline constexpr uint32_t kRead = 0x00000008;
inline constexpr uint32_t kSent = 0x00000010;
inline constexpr uint32_t kKillSent = 0x00000020;
inline constexpr uint32_t kHold = 0x00000080;
inline constexpr uint32_t kCrash = 0x00000100;
inline constexpr uint32_t kFileRequest = 0x00001000;
inline constexpr uint32_t kFileAttach = 0x00002000;
inline constexpr uint32_t kReceiptReq = 0x00010000;
inline constexpr uint32_t kConfirmReq = 0x00020000;
inline constexpr uint32_t kOrphan = 0x00040000;
inline constexpr uint32_t kTypeLocal = 0x00800000;
inline constexpr uint32_t kTypeEcho = 0x01000000;
inline constexpr uint32_t kTypeNet = 0x02000000;
inline constexpr uint32_t kDeleted = 0x80000000;
}  // namespace jam_attr

inline constexpr uint32_t kJamDeleted = 0xFFFFFFFF;

// CRC-32 (reflected 0xEDB88320), register started at 0xFFFFFFFF and not
// inverted; only A..Z are folded to lower case first.
uint32_t JamNameCrc(std::string_view text);

struct JamBaseHeaderRec {
  std::string signature;  // the 4 bytes as stored
  uint32_t date_created = 0;
  uint32_t mod_counter = 0;
  uint32_t active_msgs = 0;
  uint32_t password_crc = 0;
  uint32_t base_msg_num = 0;
  std::vector<uint8_t> reserved;  // 1000 bytes
};

struct JamSubfieldRec {
  uint16_t lo_id = 0;
  uint16_t hi_id = 0;
  uint32_t dat_len = 0;
  std::string data;
};

struct JamMsgHeaderRec {
  uint32_t offset = 0;  // where it stands in the .JHR file
  std::string signature;
  uint16_t revision = 0;
  uint16_t reserved_word = 0;
  uint32_t subfield_len = 0;
  uint32_t times_read = 0;
  uint32_t msgid_crc = 0;
  uint32_t reply_crc = 0;
  uint32_t reply_to = 0;
  uint32_t reply_1st = 0;
  uint32_t reply_next = 0;
  uint32_t date_written = 0;
  uint32_t date_received = 0;
  uint32_t date_processed = 0;
  uint32_t message_number = 0;
  uint32_t attribute = 0;
  uint32_t attribute2 = 0;
  uint32_t txt_offset = 0;
  uint32_t txt_len = 0;
  uint32_t password_crc = 0;
  uint32_t cost = 0;
  std::vector<JamSubfieldRec> subfields;

  // The first subfield with this LoID, or nullptr.
  const JamSubfieldRec* Find(uint16_t id) const;
  // The data of every subfield with this LoID, in stored order.
  std::vector<std::string> All(uint16_t id) const;
  // The LoIDs in stored order.
  std::vector<uint16_t> Ids() const;
};

struct JamIndexRec {
  uint32_t user_crc = 0;
  uint32_t hdr_offset = 0;
};

struct JamLastReadRec {
  uint32_t user_crc = 0;
  uint32_t user_id = 0;
  uint32_t last_read_msg = 0;
  uint32_t high_read_msg = 0;
};

// One live message: index position, number, entry, header and text.
struct JamMessageRec {
  uint32_t position = 0;
  uint32_t number = 0;
  JamIndexRec index;
  JamMsgHeaderRec header;
  std::string text;
};

class JamArea {
 public:
  // Reads base_path + ".jhr"/".jdx"/".jdt"/".jlr" (any case). False with a
  // reason when the .JHR, .JDX or .JDT file is missing or the base header
  // is short; a missing .JLR only leaves has_lastread false.
  bool Load(const std::string& base_path, std::string* error = nullptr);

  // The header at an offset of the .JHR file; false with a reason when the
  // 76 bytes or the subfields do not fit in the file.
  bool HeaderAt(uint32_t offset, JamMsgHeaderRec& out, std::string* error = nullptr) const;
  // The TxtLen bytes at TxtOffset; false when they run past the .JDT file.
  bool TextOf(const JamMsgHeaderRec& header, std::string& out, std::string* error = nullptr) const;
  // Every entry that is not deleted, with its header and text; false with a
  // reason at the first one that does not decode.
  bool Messages(std::vector<JamMessageRec>& out, std::string* error = nullptr) const;
  // The same without the entries whose header carries the DELETED
  // attribute: the messages a reader shows.
  bool LiveMessages(std::vector<JamMessageRec>& out, std::string* error = nullptr) const;

  JamBaseHeaderRec base;
  std::vector<JamIndexRec> index;
  std::vector<JamLastReadRec> lastread;
  bool has_lastread = false;
  // The files as read, and their names on disk.
  std::vector<uint8_t> jhr, jdx, jdt, jlr;
  std::string jhr_name, jdx_name, jdt_name, jlr_name;
};

// The name on disk of `path`'s last level, found without regard to case in
// its directory; nullopt when there is none.
std::optional<std::string> FindNoCase(const std::string& path);

// A subfield as a test compares it: its LoID and its data.
struct Sub {
  uint16_t id;
  std::string data;
  friend bool operator==(const Sub&, const Sub&) = default;
};

void PrintTo(const Sub& s, std::ostream* os);

// The subfields of a header in stored order.
std::vector<Sub> SubsOf(const JamMsgHeaderRec& h);

// Little-endian reads of a byte vector; false past its end.
bool ReadLe16(const std::vector<uint8_t>& b, size_t at, uint16_t& v);
bool ReadLe32(const std::vector<uint8_t>& b, size_t at, uint32_t& v);

}  // namespace tolkar::test
