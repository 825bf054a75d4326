#include "msgbase/jam/jam_index_rebuild.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tolkar {

namespace {

constexpr uint32_t kPiece = 1u << 20;

// The bytes of the file through one window of kPiece bytes.
class PieceReader {
 public:
  PieceReader(FileObject& file, int64_t size) : file_(file), size_(size), buffer_(kPiece) {}

  // The bytes [pos, pos + count) (count <= kPiece); none when they do not
  // lie in the file or the read fails (failed() tells which).
  const uint8_t* Get(int64_t pos, uint32_t count) {
    if (pos < 0 || pos + count > size_) return nullptr;
    if (pos >= start_ && pos + count <= start_ + static_cast<int64_t>(length_)) {
      return buffer_.data() + (pos - start_);
    }
    const auto n = static_cast<uint32_t>(std::min<int64_t>(kPiece, size_ - pos));
    length_ = 0;
    file_.Seek(static_cast<int32_t>(pos));
    if (file_.Status == 0) file_.Read(buffer_.data(), n);
    if (file_.Status != 0) {
      failed_ = true;
      return nullptr;
    }
    start_ = pos;
    length_ = n;
    return buffer_.data();
  }

  // Where the next signature at or after `pos` starts; the size of the
  // file when there is none (or a read failed).
  int64_t NextSignature(int64_t pos) {
    const std::string_view sig(reinterpret_cast<const char*>(kJamSignature.data()),
                               kJamSignature.size());
    while (pos + static_cast<int64_t>(sig.size()) <= size_) {
      const auto n = static_cast<uint32_t>(std::min<int64_t>(kPiece, size_ - pos));
      const uint8_t* p = Get(pos, n);
      if (p == nullptr) return size_;
      const std::string_view piece(reinterpret_cast<const char*>(p), n);
      const std::size_t at = piece.find(sig);
      if (at != std::string_view::npos) return pos + static_cast<int64_t>(at);
      if (n < sig.size()) return size_;
      // A signature may start in the last bytes of this piece.
      pos += n - (sig.size() - 1);
    }
    return size_;
  }

  bool failed() const { return failed_; }

 private:
  FileObject& file_;
  int64_t size_;
  std::vector<uint8_t> buffer_;
  int64_t start_ = 0;
  uint32_t length_ = 0;
  bool failed_ = false;
};

// Whether a message header stands at `pos`: its signature, a SubfieldLen
// that fits in the file, and subfields that end exactly there. `receiver`
// gets the first 255 bytes of its RECEIVERNAME.
bool HeaderAt(PieceReader& reader, int64_t pos, int64_t size, JamMsgHeader& header,
              std::string& receiver) {
  const uint8_t* fixed = reader.Get(pos, kJamMsgHeaderSize);
  if (fixed == nullptr || std::memcmp(fixed, kJamSignature.data(), kJamSignature.size()) != 0) {
    return false;
  }
  header.Decode(fixed);
  const int64_t start = pos + kJamMsgHeaderSize;
  if (header.SubfieldLen < 0 || start + header.SubfieldLen > size) return false;
  const int64_t end = start + header.SubfieldLen;
  receiver.clear();
  bool have_receiver = false;
  for (int64_t at = start; at < end;) {
    if (end - at < static_cast<int64_t>(kJamSubfieldHeaderSize)) return false;
    const uint8_t* head_bytes = reader.Get(at, kJamSubfieldHeaderSize);
    if (head_bytes == nullptr) return false;
    JamSubfieldHeader head;
    head.Decode(head_bytes);
    at += kJamSubfieldHeaderSize;
    if (head.DatLen > end - at) return false;
    if (!have_receiver && JamSubfieldId(head.LoID, head.HiID) == JamReceiverName) {
      const auto n = static_cast<uint32_t>(std::min<uint32_t>(head.DatLen, 255));
      const uint8_t* data = reader.Get(at, n);
      if (n > 0 && data == nullptr) return false;
      if (n > 0) receiver.assign(reinterpret_cast<const char*>(data), n);
      have_receiver = true;
    }
    at += head.DatLen;
  }
  return true;
}

}  // namespace

bool RebuildJamIndexFromHeaders(FileObject& jhr, int32_t jhr_size, int32_t base_msg_num,
                                JamRebuiltIndex& out) {
  out = JamRebuiltIndex();
  const int64_t size = std::max<int32_t>(jhr_size, 0);
  const int64_t max_records = size / static_cast<int64_t>(kJamIndexRecordSize);
  JamIndexRecord deleted;
  deleted.UserCRC = kJamNoCrc;
  deleted.HdrOffset = kJamDeletedOffset;

  PieceReader reader(jhr, size);
  JamMsgHeader header;
  std::string receiver;
  for (int64_t pos = kJamBaseHeaderSize; pos + kJamMsgHeaderSize <= size;) {
    if (!HeaderAt(reader, pos, size, header, receiver)) {
      if (reader.failed()) return false;
      pos = reader.NextSignature(pos + 1);
      if (reader.failed()) return false;
      continue;
    }
    ++out.headers;
    const uint32_t k = header.MessageNumber - static_cast<uint32_t>(base_msg_num);
    if (k >= max_records) {
      ++out.left_out;
    } else {
      if (k >= out.records.size()) out.records.resize(static_cast<std::size_t>(k) + 1, deleted);
      if ((header.Attribute & MSG_DELETED) != 0) {
        out.records[k] = deleted;
      } else {
        out.records[k].UserCRC = NameCrc(receiver);
        out.records[k].HdrOffset = static_cast<int32_t>(pos);
      }
    }
    pos += kJamMsgHeaderSize + static_cast<int64_t>(header.SubfieldLen);
  }
  for (const JamIndexRecord& r : out.records) {
    if (r.HdrOffset != kJamDeletedOffset) ++out.live;
  }
  return true;
}

}  // namespace tolkar
