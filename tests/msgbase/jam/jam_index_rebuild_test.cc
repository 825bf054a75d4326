// Making an index anew from the message headers of a .JHR file: every
// header goes to the position its MessageNumber gives, deleted headers and
// numbers no header carries become deleted entries, the last header of a
// number wins, and headers are found behind cut headers and other bytes
// that are none. The .JHR bytes are written from the layout
// (testutil/jam_layout.h).

#include "msgbase/jam/jam_index_rebuild.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/memory_file.h"
#include "testutil/byte_writer.h"
#include "testutil/jam_layout.h"
#include "testutil/jam_reader.h"

namespace tolkar::test {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;

// A header file in memory whose `fail_read`-th Read (from 1) fails.
class HeaderFile : public MemoryFile {
 public:
  explicit HeaderFile(const Bytes& bytes, int fail_read = 0) : fail_read_(fail_read) {
    if (!bytes.empty()) MemoryFile::Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  void Read(void* buf, uint32_t count) override {
    if (Status != 0) return;
    if (++reads_ == fail_read_) {
      Status = kIoError;
      return;
    }
    MemoryFile::Read(buf, count);
  }
  void Seek(int32_t pos) override {
    if (Status == 0) MemoryFile::Seek(pos);
  }
  void ClearError() override { Status = 0; }

 private:
  int fail_read_;
  int reads_ = 0;
};

// One piece of a .JHR file behind the base header: a message header (to
// `to`, with `number`, flagged deleted or not) or bytes that are none.
struct Piece {
  int64_t number = -1;  // -1: raw bytes
  std::string to;
  bool deleted = false;
  std::string raw;
};

Piece Header(int64_t number, const std::string& to, bool deleted = false) {
  return Piece{number, to, deleted, ""};
}
Piece Garbage(const std::string& bytes) { return Piece{-1, "", false, bytes}; }

JamMsgSpec SpecOf(const Piece& p) {
  JamMsgSpec m;
  m.subfields = {
      {jam_id::kSenderName, "Sender"}, {jam_id::kReceiverName, p.to}, {jam_id::kSubject, "S"}};
  m.message_number = p.number;
  m.attribute = p.deleted ? jam_attr::kDeleted : 0;
  m.txt_len = 0;
  return m;
}

// The .JHR bytes of the pieces; `offsets` gets where each piece starts.
Bytes HeaderFileOf(const std::vector<Piece>& pieces, uint32_t base_msg_num,
                   std::vector<uint32_t>& offsets) {
  ByteWriter w;
  w.Raw("JAM").U8(0).U32(0).U32(0).U32(0).U32(kNone).U32(base_msg_num).Zeros(1000);
  for (const Piece& p : pieces) {
    offsets.push_back(static_cast<uint32_t>(w.size()));
    if (p.number < 0) {
      w.Raw(p.raw);
    } else {
      w.Raw(JamHeaderBytes(SpecOf(p), 0, 0));
    }
  }
  return w.bytes();
}

struct RebuildCase {
  const char* name;
  uint32_t base_msg_num;
  std::vector<Piece> pieces;
  // Per position: the piece whose header the entry names, or -1 for a
  // deleted entry.
  std::vector<int> want;
  int32_t left_out = 0;
};

TEST(JamIndexRebuildTest, EveryHeaderGoesToThePositionOfItsNumber) {
  // A header whose SubfieldLen claims more than the bytes before the next
  // header: the cut header a stopped write leaves.
  Bytes cut = JamHeaderBytes(SpecOf(Header(2, "Cut")), 0, 0);
  cut.resize(cut.size() - 10);
  const std::string cut_header(cut.begin(), cut.end());
  const RebuildCase cases[] = {
      {"in order", 1, {Header(1, "Ann"), Header(2, "Bob"), Header(3, "Cat")}, {0, 1, 2}},
      {"a deleted header keeps its place",
       1,
       {Header(1, "Ann"), Header(2, "Bob", true), Header(3, "Cat")},
       {0, -1, 2}},
      {"numbers no header carries", 1, {Header(1, "Ann"), Header(4, "Dan")}, {0, -1, -1, 1}},
      {"headers out of order", 1, {Header(3, "Cat"), Header(1, "Ann")}, {1, -1, 0}},
      {"a later copy wins", 1, {Header(1, "Ann"), Header(2, "Bob"), Header(1, "Ann2")}, {2, 1}},
      {"a later deleted copy wins", 1, {Header(1, "Ann"), Header(1, "Ann", true)}, {-1}},
      {"a cut header between two",
       1,
       {Header(1, "Ann"), Garbage(cut_header), Header(3, "Cat")},
       {0, -1, 2}},
      {"bytes that are no header",
       1,
       {Garbage("xxxxJAM"), Header(1, "Ann"), Garbage(std::string("JAM\0zz", 6)), Header(2, "Bob")},
       {1, 3}},
      {"a cut header at the end", 1, {Header(1, "Ann"), Garbage(cut_header.substr(0, 50))}, {0}},
      {"numbers below the base and far beyond it",
       5,
       {Header(5, "Eve"), Header(4, "Old"), Header(5 + 100000, "Far"), Header(6, "Fay")},
       {0, 3},
       2},
      {"numbering from 0", 0, {Header(0, "Zed"), Header(1, "One")}, {0, 1}},
      {"numbering from 2^31",
       0x80000000u,
       {Header(0x80000001u, "Two"), Header(0x80000000u, "One")},
       {1, 0}},
      {"numbering that wraps past 2^32",
       0xFFFFFFFFu,
       {Header(0xFFFFFFFFu, "Last"), Header(0, "Zero")},
       {0, 1}},
      {"no header at all", 1, {}, {}},
  };
  for (const RebuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> offsets;
    const Bytes bytes = HeaderFileOf(c.pieces, c.base_msg_num, offsets);
    HeaderFile file(bytes);
    JamRebuiltIndex index;
    ASSERT_TRUE(RebuildJamIndexFromHeaders(file, static_cast<int32_t>(bytes.size()),
                                           static_cast<int32_t>(c.base_msg_num), index));
    ASSERT_EQ(index.records.size(), c.want.size());
    int32_t live = 0;
    for (std::size_t k = 0; k < c.want.size(); ++k) {
      SCOPED_TRACE(k);
      const JamIndexRecord& r = index.records[k];
      if (c.want[k] < 0) {
        EXPECT_EQ(static_cast<uint32_t>(r.HdrOffset), kNone);
        EXPECT_EQ(r.UserCRC, kNone);
        continue;
      }
      ++live;
      const Piece& p = c.pieces[static_cast<std::size_t>(c.want[k])];
      EXPECT_EQ(static_cast<uint32_t>(r.HdrOffset), offsets[static_cast<std::size_t>(c.want[k])]);
      EXPECT_EQ(r.UserCRC, JamNameCrc(p.to));
    }
    EXPECT_EQ(index.live, live);
    EXPECT_EQ(index.left_out, c.left_out);
  }
}

TEST(JamIndexRebuildTest, AFailedReadIsReported) {
  std::vector<uint32_t> offsets;
  const Bytes bytes = HeaderFileOf({Header(1, "Ann"), Header(2, "Bob")}, 1, offsets);
  HeaderFile file(bytes, 1);
  JamRebuiltIndex index;
  EXPECT_FALSE(RebuildJamIndexFromHeaders(file, static_cast<int32_t>(bytes.size()), 1, index));
}

}  // namespace
}  // namespace tolkar::test
