// Whole runs of the built program over JAM bases in the states other
// programs leave them in: messages deleted through the index (0xFFFFFFFF in
// both fields, with the header flagged DELETED, as the common library
// deletes) or through the header's DELETED bit alone, ActiveMsgs counting
// the live messages or not, subfields with a HiID, numberings that start
// at 0, 5, 2^31 or wrap past 2^32, a cut index record, and the area
// crashmail wrote (tests/data/jam/crashmail) with messages deleted from it.
// For each, read with the tests' own JAM reader:
//  - a run with nothing to answer changes no byte of any file;
//  - a run that answers writes only the crash bit of the answered (and the
//    MSGID-less) messages in place, the base header's counters and the
//    replies behind everything that was there; every message keeps its
//    number, no deleted message is answered or marked, and ActiveMsgs is
//    then the number of live messages;
//  - a third run has nothing to answer and changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testutil/byte_writer.h"
#include "testutil/jam_layout.h"
#include "testutil/jam_reader.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kAttributeAt = 52;  // Attribute in a message header

// A message of a fixture base: to `to` from `from`, with a MSGID unless
// `msgid` is empty.
JamMsgSpec Message(const std::string& from, const std::string& to, const std::string& msgid) {
  JamMsgSpec m;
  m.subfields = {{jam_id::kSenderName, from},
                 {jam_id::kReceiverName, to},
                 {jam_id::kSubject, "About " + to},
                 {jam_id::kOAddress, "2:5020/2.0"}};
  if (!msgid.empty()) {
    m.subfields.push_back({jam_id::kMsgId, msgid});
    m.msgid_crc = JamNameCrc(msgid);
  }
  m.subfields.push_back({jam_id::kSeenBy2D, "5020/1 2"});
  m.text = "Hello,\rthis is " + from + ".\r--- Reader 1.0\r * Origin: Somewhere (2:5020/2)\r";
  m.attribute = jam_attr::kTypeEcho | jam_attr::kSent;
  m.date_written = 920617449;
  m.date_processed = 920617449;
  return m;
}

// Deleted as the common library deletes: the header gets DELETED and
// TxtLen 0, the entry 0xFFFFFFFF in both fields.
void DeleteThroughTheIndex(JamMsgSpec& m) {
  m.attribute |= jam_attr::kDeleted;
  m.txt_len = 0;
  m.deleted = true;
}

// Deleted as other writers delete: the DELETED bit alone, the entry still
// pointing at the header.
void DeleteThroughTheHeader(JamMsgSpec& m) { m.attribute |= jam_attr::kDeleted; }

// Seven messages: Ann, Cat, Eve and Gus write to Robot, Bob to All, Dan to
// Robot without MSGID, Fay to Robot. Which of them are deleted the cases
// say.
JamBaseSpec SevenMessages(uint32_t base_msg_num = 1) {
  JamBaseSpec layout;
  layout.base_msg_num = base_msg_num;
  layout.messages = {
      Message("Ann Abel", "Robot", "2:5020/2 00000001"),
      Message("Bob Brown", "All", "2:5020/2 00000002"),
      Message("Cat Cole", "Robot", "2:5020/2 00000003"),
      Message("Dan Dale", "Robot", ""),
      Message("Eve East", "robot", "2:5020/2 00000005"),
      Message("Fay Fox", "Robot", "2:5020/2 00000006"),
      Message("Gus Gray", "Robot", "2:5020/2 00000007"),
  };
  return layout;
}

// Where a case's base lies and what a run must do with it.
struct RunCase {
  std::string name;
  // Makes the base in the directory `dir`; its path without extension.
  std::function<std::string(const std::string& dir)> make;
  std::set<std::string> answered;  // senders
  std::set<std::string> marked;    // senders: the answered and the MSGID-less
};

std::string WriteLayout(const std::string& dir, const JamBaseSpec& layout) {
  WriteJamBase(dir + "/area", layout);
  return dir + "/area";
}

// The tosser's area, copied into `dir`, with `change` made to its files.
std::string CrashmailArea(
    const std::string& dir,
    const std::function<void(const JamArea&, Bytes& jhr, Bytes& jdx)>& change) {
  CopyTree(TestDataDir() + "/jam/crashmail", dir + "/crashmail");
  const std::string path = dir + "/crashmail/robot";
  JamArea area;
  EXPECT_TRUE(area.Load(path));
  Bytes jhr = area.jhr;
  Bytes jdx = area.jdx;
  change(area, jhr, jdx);
  WriteFileBytes(path + ".jhr", jhr);
  WriteFileBytes(path + ".jdx", jdx);
  return path;
}

void PutLe32(Bytes& b, std::size_t at, uint32_t v) {
  ASSERT_LE(at + 4, b.size());
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Le32(const Bytes& b, std::size_t at) {
  uint32_t v = 0;
  EXPECT_TRUE(ReadLe32(b, at, v));
  return v;
}

std::vector<RunCase> Cases() {
  const std::set<std::string> all_answered = {"Ann Abel", "Cat Cole", "Eve East", "Fay Fox",
                                              "Gus Gray"};
  std::set<std::string> all_marked = all_answered;
  all_marked.insert("Dan Dale");
  auto without = [](std::set<std::string> s, const std::vector<std::string>& gone) {
    for (const std::string& g : gone) s.erase(g);
    return s;
  };
  std::vector<RunCase> c;
  c.push_back({"entries deleted through the index, counted out",
               [](const std::string& p) {
                 JamBaseSpec l = SevenMessages();
                 DeleteThroughTheIndex(l.messages[0]);
                 DeleteThroughTheIndex(l.messages[4]);
                 l.active_msgs = 5;
                 return WriteLayout(p, l);
               },
               without(all_answered, {"Ann Abel", "Eve East"}),
               without(all_marked, {"Ann Abel", "Eve East"})});
  c.push_back({"the last entry deleted through the index",
               [](const std::string& p) {
                 JamBaseSpec l = SevenMessages();
                 DeleteThroughTheIndex(l.messages[6]);
                 l.active_msgs = 6;
                 return WriteLayout(p, l);
               },
               without(all_answered, {"Gus Gray"}), without(all_marked, {"Gus Gray"})});
  c.push_back({"headers deleted by their DELETED bit, counted out",
               [](const std::string& p) {
                 JamBaseSpec l = SevenMessages();
                 DeleteThroughTheHeader(l.messages[2]);
                 DeleteThroughTheHeader(l.messages[3]);
                 DeleteThroughTheHeader(l.messages[6]);
                 l.active_msgs = 4;
                 return WriteLayout(p, l);
               },
               without(all_answered, {"Cat Cole", "Gus Gray"}),
               without(all_marked, {"Cat Cole", "Dan Dale", "Gus Gray"})});
  c.push_back({"headers deleted by their DELETED bit, counted in",
               [](const std::string& p) {
                 JamBaseSpec l = SevenMessages();
                 DeleteThroughTheHeader(l.messages[0]);
                 DeleteThroughTheHeader(l.messages[5]);
                 l.active_msgs = 7;
                 return WriteLayout(p, l);
               },
               without(all_answered, {"Ann Abel", "Fay Fox"}),
               without(all_marked, {"Ann Abel", "Fay Fox"})});
  c.push_back({"subfields with a HiID",
               [](const std::string& p) {
                 JamBaseSpec l = SevenMessages();
                 // To All, with a second receiver that is no receiver.
                 l.messages[1].subfields.push_back({jam_id::kReceiverName, "Robot", 1});
                 // To Robot: a sender and a MSGID that are none.
                 l.messages[5].subfields.push_back({jam_id::kSenderName, "Spoof", 1});
                 l.messages[5].subfields.push_back({jam_id::kMsgId, "9:9/9 99999999", 1});
                 // A twit's name that is no sender: the message is answered.
                 l.messages[6].subfields.insert(l.messages[6].subfields.begin(),
                                                {jam_id::kSenderName, "Spammer Sam", 3});
                 return WriteLayout(p, l);
               },
               all_answered, all_marked});
  for (const uint32_t base : {0u, 5u, 0x7FFFFFFCu, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFDu}) {
    c.push_back({"numbered from " + std::to_string(base),
                 [base](const std::string& p) {
                   JamBaseSpec l = SevenMessages(base);
                   DeleteThroughTheIndex(l.messages[3]);
                   DeleteThroughTheHeader(l.messages[4]);
                   l.active_msgs = 5;
                   return WriteLayout(p, l);
                 },
                 without(all_answered, {"Eve East"}),
                 without(all_marked, {"Dan Dale", "Eve East"})});
  }
  c.push_back({"a cut index record",
               [](const std::string& p) {
                 JamBaseSpec l = SevenMessages();
                 l.jdx_tail = "\x10\x20\x30";
                 return WriteLayout(p, l);
               },
               all_answered, all_marked});
  // The tosser's area: John Smith (to Robot, MSGID), Mary Jones (to All),
  // Peter Pan (to Robot, no MSGID).
  c.push_back({"crashmail's area, Mary deleted through the index",
               [](const std::string& d) {
                 return CrashmailArea(d, [](const JamArea& area, Bytes& jhr, Bytes& jdx) {
                   const uint32_t at = area.index.at(1).hdr_offset;
                   PutLe32(jhr, at + kAttributeAt,
                           Le32(jhr, at + kAttributeAt) | jam_attr::kDeleted);
                   PutLe32(jhr, at + 64, 0);  // TxtLen
                   PutLe32(jhr, 8, area.base.mod_counter + 1);
                   PutLe32(jhr, 12, area.base.active_msgs - 1);
                   PutLe32(jdx, 8, 0xFFFFFFFF);
                   PutLe32(jdx, 12, 0xFFFFFFFF);
                 });
               },
               {"John Smith"},
               {"John Smith", "Peter Pan"}});
  c.push_back({"crashmail's area, John deleted by his DELETED bit",
               [](const std::string& d) {
                 return CrashmailArea(d, [](const JamArea& area, Bytes& jhr, Bytes&) {
                   const uint32_t at = area.index.at(0).hdr_offset;
                   PutLe32(jhr, at + kAttributeAt,
                           Le32(jhr, at + kAttributeAt) | jam_attr::kDeleted);
                 });
               },
               {},
               {"Peter Pan"}});
  return c;
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// The configuration of a run that answers `to` in the base at `path`.
std::string WriteConfig(const std::string& dir, const std::string& path, const std::string& to) {
  const std::string config = dir + "/" + to + ".cfg";
  WriteFileText(config,
                "@base J" + path + "\r\n@to " + to +
                    "\r\n@twit Spammer*\r\n@from 2:5020/1,Tolkar Robot\r\n"
                    "@subj Re: your question\r\nHello @firstname,\r\nthe answer is 42.\r\n");
  return config;
}

struct Files {
  Bytes jhr, jdx, jdt, jlr;
  bool operator==(const Files&) const = default;
};

Files ReadFiles(const std::string& path) {
  return {ReadFileBytes(path + ".jhr"), ReadFileBytes(path + ".jdx"), ReadFileBytes(path + ".jdt"),
          ReadFileBytes(path + ".jlr")};
}

JamArea Load(const std::string& path) {
  JamArea area;
  std::string error;
  EXPECT_TRUE(area.Load(path, &error)) << error;
  return area;
}

std::vector<JamMessageRec> Live(const JamArea& area) {
  std::vector<JamMessageRec> v;
  std::string error;
  EXPECT_TRUE(area.LiveMessages(v, &error)) << error;
  return v;
}

std::string Sender(const JamMessageRec& m) {
  for (const JamSubfieldRec& s : m.header.subfields) {
    if (s.lo_id == jam_id::kSenderName && s.hi_id == 0) return s.data;
  }
  return "";
}

std::set<std::string> Answered(const std::string& console) {
  static const std::string kAnswering = "> answering to message from \"";
  std::set<std::string> out;
  for (std::size_t at = console.find(kAnswering); at != std::string::npos;
       at = console.find(kAnswering, at + 1)) {
    const std::size_t start = at + kAnswering.size();
    out.insert(console.substr(start, console.find('"', start) - start));
  }
  return out;
}

// The console without the one line that tells what the base found amiss in
// its own records ("Notice on base SPECIFIER: ..."), which goes to `notice`.
std::string WithoutNotice(const std::string& console, std::string& notice) {
  static const std::string kNotice = "Notice on base ";
  notice.clear();
  const std::size_t at = console.find("\r\n" + kNotice);
  if (at == std::string::npos) return console;
  const std::size_t start = at + 2;
  const std::size_t end = console.find("\r\n", start);
  notice = console.substr(start, end - start);
  return console.substr(0, start) + console.substr(end + 2);
}

class JamDeletedMessagesRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(JamDeletedMessagesRun, OnlyTheMarksAndTheRepliesChange) {
  const RunCase& c = GetParam();
  TempDir dir;
  const std::string path = c.make(dir.path());
  if (HasFailure()) return;
  const Files original = ReadFiles(path);
  const JamArea before = Load(path);
  const std::vector<JamMessageRec> live_before = Live(before);

  // Nothing to answer: not a byte changes.
  const RunResult idle = RunTolkarBinary({WriteConfig(dir.path(), path, "Nobody")}, dir.path());
  ASSERT_EQ(idle.exit_code, 0) << idle.out;
  // A base that disagrees with itself is told of once, and left as it is.
  std::string notice;
  EXPECT_EQ(WithoutNotice(idle.out, notice),
            kBanner + "There is no messages to answer on.\r\n" + kFarewell);
  if (!notice.empty()) {
    EXPECT_EQ(notice.rfind("Notice on base J" + path + ": ", 0), 0u) << notice;
  }
  EXPECT_TRUE(ReadFiles(path) == original);

  const std::string config = WriteConfig(dir.path(), path, "Robot");
  const RunResult run = RunTolkarBinary({config}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(Answered(run.out), c.answered) << run.out;
  EXPECT_EQ(run.out.find("Unable to"), std::string::npos) << run.out;

  const Files now = ReadFiles(path);
  const JamArea after = Load(path);
  // The texts and the index entries that were there stay byte for byte;
  // what the run added lies behind them.
  ASSERT_GE(now.jdt.size(), original.jdt.size());
  EXPECT_TRUE(std::equal(original.jdt.begin(), original.jdt.end(), now.jdt.begin()));
  const std::size_t whole = original.jdx.size() / 8 * 8;
  ASSERT_GE(now.jdx.size(), original.jdx.size());
  EXPECT_TRUE(std::equal(original.jdx.begin(), original.jdx.begin() + whole, now.jdx.begin()));
  EXPECT_EQ(now.jlr, original.jlr);

  // Of the headers only the crash bit of the marked messages changed, in
  // place, and the counters of the base header.
  std::map<uint32_t, std::string> marked_at;  // Attribute offset -> sender
  for (const JamMessageRec& m : live_before) {
    if (c.marked.count(Sender(m)) != 0) marked_at[m.header.offset + kAttributeAt] = Sender(m);
  }
  ASSERT_GE(now.jhr.size(), original.jhr.size());
  for (std::size_t i = 0; i < original.jhr.size(); ++i) {
    if (now.jhr[i] == original.jhr[i] || (i >= 8 && i < 16)) continue;
    auto it = marked_at.upper_bound(static_cast<uint32_t>(i));
    const bool in_marked = it != marked_at.begin() && i < (--it)->first + 4;
    EXPECT_TRUE(in_marked) << "byte " << i << " of the .jhr changed";
  }

  // The reader's view: every message keeps its number and all but its
  // mark; the replies come after them.
  const std::vector<JamMessageRec> live_after = Live(after);
  ASSERT_GE(live_after.size(), live_before.size());
  std::set<std::string> marked, replied_to;
  for (std::size_t i = 0; i < live_before.size(); ++i) {
    const JamMessageRec& was = live_before[i];
    const JamMessageRec& is = live_after[i];
    SCOPED_TRACE(Sender(was));
    EXPECT_EQ(is.number, was.number);
    EXPECT_EQ(is.header.offset, was.header.offset);
    EXPECT_EQ(SubsOf(is.header), SubsOf(was.header));
    EXPECT_EQ(is.text, was.text);
    EXPECT_EQ(is.header.attribute & ~jam_attr::kCrash, was.header.attribute);
    if ((is.header.attribute & jam_attr::kCrash) != 0) marked.insert(Sender(was));
  }
  EXPECT_EQ(marked, c.marked);
  const uint32_t first_new = static_cast<uint32_t>((original.jdx.size() + 7) / 8);
  for (std::size_t i = live_before.size(); i < live_after.size(); ++i) {
    const JamMessageRec& reply = live_after[i];
    EXPECT_GE(reply.position, first_new);
    EXPECT_EQ(reply.header.message_number, before.base.base_msg_num + reply.position);
    EXPECT_EQ(Sender(reply), "Tolkar Robot");
    EXPECT_EQ(reply.header.Find(jam_id::kDAddress), nullptr);
    const JamSubfieldRec* reply_id = reply.header.Find(jam_id::kReplyId);
    ASSERT_NE(reply_id, nullptr);
    for (const JamMessageRec& m : live_before) {
      const JamSubfieldRec* msgid = m.header.Find(jam_id::kMsgId);
      if (msgid != nullptr && msgid->hi_id == 0 && msgid->data == reply_id->data) {
        replied_to.insert(Sender(m));
      }
    }
  }
  EXPECT_EQ(replied_to, c.answered);
  EXPECT_EQ(live_after.size() - live_before.size(), c.answered.size());
  EXPECT_EQ(after.base.active_msgs, live_after.size());
  EXPECT_EQ(after.base.base_msg_num, before.base.base_msg_num);

  // Once more: nothing left to answer, nothing written.
  const RunResult again = RunTolkarBinary({config}, dir.path());
  EXPECT_EQ(again.exit_code, 0);
  // The answering run wrote ActiveMsgs as the live messages: no count
  // disagrees any more.
  EXPECT_EQ(WithoutNotice(again.out, notice),
            kBanner + "There is no messages to answer on.\r\n" + kFarewell);
  EXPECT_EQ(notice.find("active messages"), std::string::npos) << notice;
  EXPECT_TRUE(ReadFiles(path) == now);
}

INSTANTIATE_TEST_SUITE_P(States, JamDeletedMessagesRun, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// A base whose index is missing: the run makes it anew from the headers,
// by MessageNumber, and answers as if it had been there.
TEST(JamDeletedMessagesRunWithoutIndex, TheIndexIsMadeAnewAndTheBaseAnswered) {
  TempDir dir;
  const std::string path = dir.Sub("area");
  JamBaseSpec layout = SevenMessages(5);
  DeleteThroughTheIndex(layout.messages[1]);
  DeleteThroughTheHeader(layout.messages[2]);
  layout.active_msgs = 5;
  WriteJamBase(path, layout);
  const JamArea whole = Load(path);
  fs::remove(path + ".jdx");

  const RunResult run = RunTolkarBinary({WriteConfig(dir.path(), path, "Robot")}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(Answered(run.out),
            (std::set<std::string>{"Ann Abel", "Eve East", "Fay Fox", "Gus Gray"}));
  const JamArea after = Load(path);
  ASSERT_EQ(after.index.size(), whole.index.size() + 4);
  for (std::size_t k = 0; k < whole.index.size(); ++k) {
    // The deleted header gives a deleted entry too.
    const uint32_t want = k == 2 ? 0xFFFFFFFF : whole.index[k].hdr_offset;
    EXPECT_EQ(after.index[k].hdr_offset, want) << k;
  }
  EXPECT_EQ(after.base.active_msgs, 5u + 4u);
}

}  // namespace
}  // namespace tolkar::test
