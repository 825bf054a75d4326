// Squish bases in the states other programs leave when they delete
// messages, and in states crashes and damage leave: blank index records at
// the end (after deletes, and ahead of use) and in the middle, a cut index,
// a cut data file, counts that disagree with the index. Each base is built
// from the byte layout and run through the built program:
//  - a run that selects nothing changes no byte of any base file;
//  - a run that answers changes only the marks (the attribute word of each
//    answered message) and adds the replies: every stored message keeps
//    its number, its index record and every other byte of its frame, the
//    message chain keeps its head;
//  - a reader that takes the first num_msg index records, as the other
//    programs' readers do, still sees every message it saw, and after the
//    run also the replies;
//  - the next run finds nothing to answer and changes no byte.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testutil/run_program.h"
#include "testutil/squish_layout.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

constexpr uint32_t kAttrAt = 28;      // the attribute word, behind the frame header
constexpr uint32_t kNextFrameAt = 4;  // next_frame in the frame header
constexpr uint32_t kCrashBit = 0x2;

std::string Hex8(uint32_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 15];
  return out;
}

// Message i of an area: to All when i is odd, to Robot when it is even
// (so the first message, the head of the message chain, is not marked);
// each with an MSGID of its own.
SqFixtureMessage Question(uint32_t i) {
  SqFixtureMessage m;
  m.from = "Sender " + std::to_string(i);
  m.to = i % 2 == 0 ? "Robot" : "All";
  m.subj = "Question " + std::to_string(i);
  m.attr = 0x20000 | 0x8;
  m.control = SqControlInfo({"MSGID: 2:5020/9 " + Hex8(0x1000 + i), "PID: Other 1"});
  m.body = "This is message " + std::to_string(i) + ".\r * Origin: Other (2:5020/9)\r";
  m.orig[0] = 2, m.orig[1] = 5020, m.orig[2] = 9;
  return m;
}

SquishFixture Area(uint32_t count) {
  SquishFixture fx("AREA");
  for (uint32_t i = 1; i <= count; ++i) fx.AddMessage(Question(i));
  fx.Finish();
  return fx;
}

void Cut(const std::string& file, uintmax_t size) { std::filesystem::resize_file(file, size); }

struct PeerState {
  const char* name;
  std::function<SquishFixture()> make;
  // Applied to the written files: base path without extension.
  std::function<void(const std::string&, const SquishFixture&)> cut = nullptr;
};

std::vector<PeerState> States() {
  auto blanks = [](SquishFixture& fx, int n) {
    fx.index.insert(fx.index.end(), static_cast<size_t>(n), kSqBlankRecord);
  };
  auto last_frame_cut_at = [](uint32_t into) {
    return [into](const std::string& base, const SquishFixture& fx) {
      Cut(base + ".SQD", fx.header.last_frame + into);
    };
  };
  return {
      {"a message deleted at the end",
       [] {
         SquishFixture fx = Area(6);
         fx.DeleteAsPeer(6);
         return fx;
       }},
      {"messages deleted in the middle and at the end",
       [] {
         SquishFixture fx = Area(8);
         fx.DeleteAsPeer(3);
         fx.DeleteAsPeer(8);
         return fx;
       }},
      {"blank records ahead of use",
       [blanks] {
         SquishFixture fx = Area(5);
         blanks(fx, 64);
         return fx;
       }},
      {"a message deleted, blank records ahead of use",
       [blanks] {
         SquishFixture fx = Area(6);
         fx.DeleteAsPeer(2);
         blanks(fx, 10);
         return fx;
       }},
      {"a blank record in the middle",
       [] {
         SquishFixture fx = Area(5);
         fx.index.insert(fx.index.begin() + 2, kSqBlankRecord);
         return fx;
       }},
      {"index cut at a record boundary", [] { return Area(8); },
       [](const std::string& base, const SquishFixture&) { Cut(base + ".SQI", 5 * 12); }},
      {"index cut inside a record", [] { return Area(8); },
       [](const std::string& base, const SquishFixture&) { Cut(base + ".SQI", 5 * 12 + 7); }},
      {"num_msg above the records",
       [] {
         SquishFixture fx = Area(6);
         fx.header.num_msg = fx.header.high_msg = 9;
         return fx;
       }},
      {"num_msg below the records",
       [] {
         SquishFixture fx = Area(6);
         fx.header.num_msg = fx.header.high_msg = 4;
         return fx;
       }},
      {"uid behind the numbers in use",
       [] {
         SquishFixture fx = Area(6);
         fx.header.uid = 3;
         return fx;
       }},
      {"data file cut through the last frame", [] { return Area(8); }, last_frame_cut_at(100)},
      {"data file cut inside the last frame header", [] { return Area(8); }, last_frame_cut_at(10)},
      {"data file cut where the last frame starts", [] { return Area(8); }, last_frame_cut_at(0)},
  };
}

void PrintTo(const PeerState& s, std::ostream* os) { *os << s.name; }

// Every message the index names whose frame decodes, by unique number,
// with the position of its record.
struct IndexedMessage {
  size_t position;
  SqMessage message;
};

std::map<uint32_t, IndexedMessage> Indexed(const SquishImage& img) {
  std::map<uint32_t, IndexedMessage> out;
  for (size_t i = 0; i < img.index.size(); ++i) {
    SqMessage m;
    if (!IsSqBlank(img.index[i]) && img.Message(img.index[i].ofs, m)) {
      out[img.index[i].umsgid] = IndexedMessage{i, m};
    }
  }
  return out;
}

size_t RecordsInUse(const SquishImage& img) {
  size_t in_use = 0;
  for (size_t i = 0; i < img.index.size(); ++i) {
    if (!IsSqBlank(img.index[i])) in_use = i + 1;
  }
  return in_use;
}

bool SameMessage(const SqMessage& a, const SqMessage& b) {
  return a.umsgid == b.umsgid && a.from == b.from && a.to == b.to && a.subj == b.subj &&
         a.control == b.control && a.body == b.body &&
         (a.attr & ~kCrashBit) == (b.attr & ~kCrashBit);
}

std::string Config(const std::string& to) {
  return "@base SAREA\r\n"
         "@to " +
         to +
         "\r\n"
         "@from 2:5020/1,Tolkar Robot\r\n"
         "@subj Re: your question\r\n"
         "@data data.txt\r\n"
         "Hello @firstname,\r\n"
         "today's line: @rnd\r\n";
}

class SquishPeerStateTest : public ::testing::TestWithParam<PeerState> {
 protected:
  void SetUp() override {
    WriteFileText(dir_.Sub("data.txt"), "first data line\r\nsecond data line\r\n");
    WriteFileText(dir_.Sub("idle.cfg"), Config("Nobody"));
    WriteFileText(dir_.Sub("answer.cfg"), Config("Robot"));
  }
  RunResult Run(const char* config) { return RunTolkarBinary({config}, dir_.path()); }
  SquishImage Image() const { return SquishImage::Load(dir_.Sub("AREA")); }

  TempDir dir_;
};

TEST_P(SquishPeerStateTest, RunsChangeOnlyTheMarksAndAddTheReplies) {
  const PeerState& state = GetParam();
  const SquishFixture fx = state.make();
  fx.Write(dir_.Sub("AREA"));
  if (state.cut) state.cut(dir_.Sub("AREA"), fx);
  const SquishImage before = Image();
  const std::vector<std::string> files = ListDir(dir_.path());

  // A run that selects nothing changes nothing.
  const RunResult idle = Run("idle.cfg");
  SCOPED_TRACE(idle.out);
  EXPECT_NE(idle.out.find("There is no messages to answer on."), std::string::npos);
  {
    const SquishImage now = Image();
    EXPECT_TRUE(now.data == before.data);
    EXPECT_TRUE(now.index_bytes == before.index_bytes);
    EXPECT_EQ(ListDir(dir_.path()), files);
  }

  // A run that answers.
  const RunResult answering = Run("answer.cfg");
  SCOPED_TRACE(answering.out);
  EXPECT_EQ(answering.out.find("Unable to write"), std::string::npos);
  const SquishImage after = Image();
  const std::map<uint32_t, IndexedMessage> was = Indexed(before);
  std::map<uint32_t, IndexedMessage> is = Indexed(after);
  // A message whose frame was cut stays damaged. Its frame may now take
  // in the replies behind it (readers that do not look for frames inside
  // frames decode it again); it is left out of what is compared here.
  for (const SqIndexRecord& r : before.index) {
    if (!IsSqBlank(r) && was.count(r.umsgid) == 0) is.erase(r.umsgid);
  }
  std::set<uint32_t> answered;
  uint32_t highest = 0;
  for (const auto& [n, m] : was) {
    if (m.message.to == "Robot") answered.insert(n);
    if (n <= 0x7FFFFFFF) highest = std::max(highest, n);
  }
  ASSERT_FALSE(answered.empty());

  // Every stored message keeps its number and its record's place; only
  // the answered ones gain the crash bit.
  for (const auto& [n, m] : was) {
    SCOPED_TRACE("message " + std::to_string(n));
    auto it = is.find(n);
    ASSERT_NE(it, is.end());
    EXPECT_EQ(it->second.position, m.position);
    EXPECT_EQ(it->second.message.offset, m.message.offset);
    EXPECT_TRUE(SameMessage(it->second.message, m.message));
    EXPECT_EQ(it->second.message.attr, m.message.attr | (answered.count(n) ? kCrashBit : 0));
  }
  // The index: the records in use stay byte for byte; the replies' records
  // follow them, over blank records where there were some, and the blank
  // records behind those stay.
  const size_t in_use = RecordsInUse(before);
  ASSERT_GE(after.index.size(), in_use + answered.size());
  EXPECT_TRUE(std::equal(before.index_bytes.begin(), before.index_bytes.begin() + in_use * 12,
                         after.index_bytes.begin()));
  for (size_t i = in_use + answered.size(); i < before.index.size(); ++i) {
    EXPECT_TRUE(IsSqBlank(after.index[i])) << i;
  }
  // The replies: one for each answered message, numbered on from the
  // base's next number.
  const uint32_t next = std::max(before.header.uid, highest + 1);
  std::set<std::string> replied;
  for (size_t k = 0; k < answered.size(); ++k) {
    SCOPED_TRACE("reply " + std::to_string(k));
    const SqIndexRecord& r = after.index[in_use + k];
    EXPECT_EQ(r.umsgid, next + k);
    auto it = is.find(r.umsgid);
    ASSERT_NE(it, is.end());
    EXPECT_EQ(it->second.message.from, "Tolkar Robot");
    const std::string& control = it->second.message.control;
    const size_t at = control.find("\x01REPLY: 2:5020/9 ");
    ASSERT_NE(at, std::string::npos);
    replied.insert(control.substr(at + 17, 8));
  }
  std::set<std::string> want_replied;
  for (uint32_t n : answered) want_replied.insert(Hex8(0x1000 + n));
  EXPECT_EQ(replied, want_replied);
  EXPECT_EQ(is.size(), was.size() + answered.size());

  // The frames of the stored messages, also those the index does not name
  // (still in the message chain): every byte stays but for the attribute
  // word and the old tail's link to the first reply.
  std::set<uint32_t> stored;
  for (const auto& [n, m] : was) stored.insert(m.message.offset);
  for (uint32_t ofs : before.ChainFrom(before.header.begin_frame)) stored.insert(ofs);
  for (uint32_t ofs : stored) {
    SqFrameHeader f;
    if (!before.Frame(ofs, f) || f.frame_type != 0) continue;
    const size_t end = std::min<size_t>(before.data.size(), size_t{ofs} + 28 + f.frame_length);
    for (size_t b = ofs; b < end; ++b) {
      const bool attr = b >= ofs + kAttrAt && b < ofs + kAttrAt + 4;
      const bool link =
          ofs == before.header.last_frame && b >= ofs + kNextFrameAt && b < ofs + kNextFrameAt + 4;
      if (!attr && !link && after.data[b] != before.data[b]) {
        ADD_FAILURE() << "byte " << b << " of the frame at " << ofs << " changed";
        break;
      }
    }
  }
  // The message chain keeps its head, and reaches what it reached.
  EXPECT_EQ(after.header.begin_frame, before.header.begin_frame);
  const std::vector<uint32_t> chain_before = before.ChainFrom(before.header.begin_frame);
  const std::vector<uint32_t> chain_after = after.ChainFrom(after.header.begin_frame);
  ASSERT_GE(chain_after.size(), chain_before.size());
  EXPECT_TRUE(std::equal(chain_before.begin(), chain_before.end(), chain_after.begin()));

  // A reader taking the first num_msg records sees what it saw, and now
  // every message the index holds, the replies too.
  const std::map<uint32_t, SqMessage> listed_before = before.Listed();
  const std::map<uint32_t, SqMessage> listed = after.Listed();
  for (const auto& [n, m] : listed_before) {
    auto it = listed.find(n);
    ASSERT_NE(it, listed.end()) << "message " << n << " left the readers' view";
    EXPECT_TRUE(SameMessage(it->second, m));
  }
  for (const auto& [n, m] : is) EXPECT_EQ(listed.count(n), 1u) << "message " << n;
  // Where that reader saw every message before, it gains the replies
  // alone; otherwise the stored messages it missed join them.
  std::set<uint32_t> joined;
  for (const auto& [n, m] : listed) joined.insert(n);
  for (const auto& [n, m] : listed_before) joined.erase(n);
  std::set<uint32_t> replies;
  for (const auto& [n, m] : is) {
    if (was.count(n) == 0) replies.insert(n);
  }
  std::set<uint32_t> missed;
  for (const auto& [n, m] : was) missed.insert(n);
  for (const auto& [n, m] : listed_before) missed.erase(n);
  for (uint32_t n : missed) replies.insert(n);
  for (const SqIndexRecord& r : before.index) {
    // A damaged message may decode again (see above).
    if (!IsSqBlank(r) && was.count(r.umsgid) == 0) joined.erase(r.umsgid);
  }
  EXPECT_EQ(joined, replies);
  EXPECT_GE(after.header.num_msg, before.header.num_msg);
  EXPECT_GE(after.header.uid, next + answered.size());
  if (CheckSquishStructure(before).empty()) {
    EXPECT_EQ(CheckSquishStructure(after), "");
  }

  // The next run finds nothing to answer and changes nothing.
  const RunResult again = Run("answer.cfg");
  EXPECT_NE(again.out.find("There is no messages to answer on."), std::string::npos) << again.out;
  const SquishImage last = Image();
  EXPECT_TRUE(last.data == after.data);
  EXPECT_TRUE(last.index_bytes == after.index_bytes);
}

INSTANTIATE_TEST_SUITE_P(States, SquishPeerStateTest, ::testing::ValuesIn(States()),
                         [](const ::testing::TestParamInfo<PeerState>& info) {
                           // "a blank record" -> "ABlankRecord"
                           std::string name;
                           bool word_start = true;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             const unsigned char c = static_cast<unsigned char>(*p);
                             if (!std::isalnum(c)) {
                               word_start = true;
                               continue;
                             }
                             name += static_cast<char>(word_start ? std::toupper(c) : c);
                             word_start = false;
                           }
                           return name;
                         });

}  // namespace
}  // namespace tolkar::test
