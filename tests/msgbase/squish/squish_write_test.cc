// Storing, moving and deleting messages in Squish bases. Every test that
// writes checks the files it leaves with the tests' own structural check.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "msgbase/squish/squish_message_base.h"
#include "squish_fixture.h"
#include "testutil/byte_writer.h"
#include "testutil/fault_injection.h"

namespace tolkar::test {
namespace {

// A fixture message with its own MSGID and a short body.
SqFixtureMessage Message(uint32_t n, uint32_t slack = 0) {
  SqFixtureMessage m;
  m.from = "Sender " + std::to_string(n);
  m.to = "Sysop";
  m.subj = "Subject " + std::to_string(n);
  m.control = SqControlInfo({"MSGID: 2:5020/9 0000000" + std::to_string(n)});
  m.body = "Body of message " + std::to_string(n) + "\r";
  m.slack = slack;
  m.orig[0] = 2;
  m.orig[1] = 5020;
  m.orig[2] = 9;
  return m;
}

// Marks message n of the base at `path` as a run does, in a base opened
// and closed for it; `change` may change more of the message before it is
// stored.
void MarkMessage(const std::string& path, int32_t n,
                 const std::function<void(SquishMessageBase&)>& change = nullptr) {
  SquishMessageBase base;
  ASSERT_TRUE(base.Open(path));
  base.SeekFrom(n);
  ASSERT_EQ(base.CurrentNumber(), n);
  ASSERT_TRUE(base.OpenMessage());
  base.SetAttribute(AttrCrash, true);
  if (change) change(base);
  ASSERT_TRUE(base.WriteMessage());
  base.CloseMessage();
}

class SquishWrite : public SquishTest {
 protected:
  // Loads message n (by unique number) of the open base.
  void Load(uint32_t n) {
    base_.SeekFrom(static_cast<int32_t>(n));
    ASSERT_EQ(base_.CurrentNumber(), static_cast<int32_t>(n));
    ASSERT_TRUE(base_.OpenMessage());
  }
  // The text of message n as the product loads it.
  std::string LoadedText(uint32_t n) {
    SquishMessageBase reader;
    EXPECT_TRUE(reader.Open(Base()));
    reader.SeekFrom(static_cast<int32_t>(n));
    if (reader.CurrentNumber() != static_cast<int32_t>(n) || !reader.OpenMessage()) {
      return "<cannot load>";
    }
    return TextOf(reader);
  }
  void ExpectSound() { EXPECT_EQ(CheckSquishStructure(Base()), ""); }

  SquishMessageBase base_;
};

TEST_F(SquishWrite, FirstAndSecondMessageOfANewBase) {
  ASSERT_TRUE(base_.Create(Base()));
  ASSERT_TRUE(base_.StartNewMessage());
  EXPECT_EQ(base_.CurrentNumber(), 1);
  EXPECT_EQ(base_.HighestNumber(), 1);
  base_.SetFrom("John Smith");
  base_.SetTo("Sysop");
  base_.SetSubject("Hi");
  // Control information of 40 bytes and a body of 100.
  const std::string msgid = "\x01MSGID: 2:5020/1 0badcafe";
  const std::string pid = "\x01PID: Test 1.00";
  ASSERT_EQ(msgid.size() + pid.size(), 40u);
  base_.WriteLine(msgid);
  base_.WriteLine(pid);
  base_.WriteLine(std::string(99, 'b'));
  ASSERT_TRUE(base_.WriteMessage());
  base_.CloseMessage();

  {
    const SquishImage img = SquishImage::Load(Base());
    EXPECT_EQ(img.header.begin_frame, 256u);
    EXPECT_EQ(img.header.last_frame, 256u);
    EXPECT_EQ(img.header.end_frame, 664u);
    EXPECT_EQ(img.header.uid, 2u);
    EXPECT_EQ(img.header.num_msg, 1u);
    ASSERT_EQ(img.index.size(), 1u);
    EXPECT_EQ(img.index[0].ofs, 256u);
    EXPECT_EQ(img.index[0].umsgid, 1u);
    EXPECT_EQ(img.index[0].hash, SqHash("Sysop"));
    SqMessage m;
    ASSERT_TRUE(img.Message(256, m));
    EXPECT_EQ(m.frame.msg_length, 380u);
    EXPECT_EQ(m.frame.frame_length, 380u);
    EXPECT_EQ(m.frame.clen, 41u);
    EXPECT_EQ(m.frame.frame_type, 0);
    EXPECT_EQ(m.frame.prev_frame, 0u);
    EXPECT_EQ(m.frame.next_frame, 0u);
    EXPECT_EQ(m.control, msgid + pid + std::string(1, '\0'));
    EXPECT_EQ(m.body, std::string(99, 'b') + "\r" + std::string(1, '\0'));
    EXPECT_EQ(m.attr, 0x20000u);
    EXPECT_EQ(m.umsgid, 1u);
    EXPECT_EQ(m.from, "John Smith");
    EXPECT_EQ(m.to, "Sysop");
    EXPECT_EQ(m.subj, "Hi");
    // Dates from the clock (07:04:09 is stored as 07:04:08).
    EXPECT_EQ(m.written_date, 0x2665);
    EXPECT_EQ(m.written_time, 0x3884);
    EXPECT_EQ(m.arrived_date, 0x2665);
    EXPECT_EQ(m.ftsc_date, "05 Mar 99  07:04:08");
    // The addresses come from the control lines.
    EXPECT_EQ(m.orig[0], 2);
    EXPECT_EQ(m.orig[1], 5020);
    EXPECT_EQ(m.orig[2], 1);
    EXPECT_EQ(m.dest[1], 0);
    EXPECT_EQ(m.utc_ofs, 0);
  }
  ExpectSound();

  ASSERT_TRUE(base_.StartNewMessage());
  EXPECT_EQ(base_.CurrentNumber(), 2);
  base_.SetTo("All");
  base_.WriteLine("second");
  ASSERT_TRUE(base_.WriteMessage());
  base_.CloseMessage();
  base_.Close();

  const SquishImage img = SquishImage::Load(Base());
  EXPECT_EQ(img.header.begin_frame, 256u);
  EXPECT_EQ(img.header.last_frame, 664u);
  EXPECT_EQ(img.header.num_msg, 2u);
  EXPECT_EQ(img.header.uid, 3u);
  SqFrameHeader first, second;
  ASSERT_TRUE(img.Frame(256, first));
  ASSERT_TRUE(img.Frame(664, second));
  EXPECT_EQ(first.next_frame, 664u);
  EXPECT_EQ(second.prev_frame, 256u);
  EXPECT_EQ(second.next_frame, 0u);
  ASSERT_EQ(img.index.size(), 2u);
  EXPECT_EQ(img.index[1].ofs, 664u);
  EXPECT_EQ(img.index[1].umsgid, 2u);
  EXPECT_EQ(img.index[1].hash, SqHash("all"));
  ExpectSound();
  EXPECT_EQ(LoadedText(1), msgid + "\r" + pid + "\r" + std::string(99, 'b') + "\r");
  EXPECT_EQ(LoadedText(2), "second\r");
}

TEST_F(SquishWrite, MarkingRewritesInPlace) {
  SquishFixture fx;
  fx.AddMessage(Message(1));
  fx.AddMessage(Message(2));
  fx.AddFree(50);
  fx.Finish();
  fx.Write(Base());
  const SquishImage before = SquishImage::Load(Base());

  ASSERT_TRUE(base_.Open(Base()));
  Load(1);
  EXPECT_FALSE(base_.HasAttribute(AttrCrash));
  base_.SetAttribute(AttrCrash, true);
  ASSERT_TRUE(base_.WriteMessage());
  base_.CloseMessage();
  base_.Close();

  const SquishImage after = SquishImage::Load(Base());
  EXPECT_EQ(after.data.size(), before.data.size());
  EXPECT_EQ(after.index_bytes, before.index_bytes);
  EXPECT_EQ(after.header.begin_frame, before.header.begin_frame);
  EXPECT_EQ(after.header.last_frame, before.header.last_frame);
  EXPECT_EQ(after.header.free_frame, before.header.free_frame);
  EXPECT_EQ(after.header.last_free_frame, before.header.last_free_frame);
  EXPECT_EQ(after.header.end_frame, before.header.end_frame);
  SqMessage was, is;
  ASSERT_TRUE(before.Message(256, was));
  ASSERT_TRUE(after.Message(256, is));
  EXPECT_EQ(is.attr, was.attr | 0x2);
  EXPECT_EQ(is.control, was.control);
  EXPECT_EQ(is.body, was.body);
  EXPECT_EQ(is.frame.next_frame, was.frame.next_frame);
  EXPECT_EQ(is.frame.prev_frame, was.frame.prev_frame);
  EXPECT_EQ(is.frame.frame_length, was.frame.frame_length);
  // Nothing behind the first frame changed.
  const size_t second = fx.frames[1].offset;
  EXPECT_TRUE(std::equal(after.data.begin() + second, after.data.end(),
                         before.data.begin() + second));
  ExpectSound();

  // Marked once, it reads back marked; a second store changes nothing more.
  ASSERT_TRUE(base_.Open(Base()));
  Load(1);
  EXPECT_TRUE(base_.HasAttribute(AttrCrash));
  ASSERT_TRUE(base_.WriteMessage());
  base_.Close();
  EXPECT_EQ(SquishImage::Load(Base()).data, after.data);
}

TEST_F(SquishWrite, AStoreInPlaceWritesOnlyWhatChanges) {
  // Marking a message writes its attribute word, one write; its frame,
  // its index record and the base header stay as they are and are not
  // written again, also where the header's counts disagree with the index
  // (they are not this program's to put right). A store that changes the
  // text rewrites the frame in place, and writes nothing else either.
  struct Case {
    const char* name;
    bool wrong_counts;
    bool change_text;
    uint64_t writes;
  } cases[] = {
      {"mark, sound base", false, false, 1},
      {"mark, num_msg disagreeing with the index", true, false, 1},
      {"text changed within the frame", false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Sub("B");
    SquishFixture fx;
    fx.AddMessage(Message(1));
    fx.AddMessage(Message(2, 100));
    fx.Finish();
    if (c.wrong_counts) fx.header.num_msg = 7;
    fx.Write(path);
    const SquishImage before = SquishImage::Load(path);
    {
      FaultInjector faults(kOpWrite);
      SquishMessageBase base;
      ASSERT_TRUE(base.Open(path));
      base.SeekFrom(2);
      ASSERT_TRUE(base.OpenMessage());
      base.SetAttribute(AttrCrash, true);
      if (c.change_text) PutText(base, "added\r");
      const uint64_t writes = faults.Count();
      ASSERT_TRUE(base.WriteMessage());
      EXPECT_EQ(faults.Count() - writes, c.writes);
      base.CloseMessage();
      base.Close();
      EXPECT_EQ(faults.Count() - writes, c.writes);
    }
    const SquishImage after = SquishImage::Load(path);
    EXPECT_EQ(after.index_bytes, before.index_bytes);
    EXPECT_TRUE(std::equal(after.data.begin(), after.data.begin() + 256, before.data.begin()));
    EXPECT_EQ(after.data.size(), before.data.size());
    SqMessage m;
    ASSERT_TRUE(after.MessageById(2, m));
    EXPECT_EQ(m.attr, 0x20002u);
    if (!c.wrong_counts) {
      EXPECT_EQ(CheckSquishStructure(after), "");
    }
  }
}

// Marking changes only the mark: the header's orig and dest stay as they
// were stored, also for an echomail message without INTL or without MSGID,
// and for a netmail message whose INTL, FMPT and TOPT lines name other
// addresses. A store that changes the text takes the addresses of those
// lines (not of its MSGID line) into the header.
TEST_F(SquishWrite, MarkingKeepsTheStoredAddresses) {
  struct Case {
    const char* name;
    std::vector<std::string> control;
    int16_t orig[4], dest[4];                  // as stored
    int16_t rewrite_orig[4], rewrite_dest[4];  // after a store of a changed text
  } cases[] = {
      {"echomail with MSGID", {"MSGID: 2:5020/9 00000001"}, {2, 5020, 9, 0}, {2, 5020, 1, 0},
       {2, 5020, 9, 0}, {2, 5020, 1, 0}},
      {"MSGID naming another node", {"MSGID: 1:2/3 00000001"}, {2, 5020, 9, 4}, {0, 0, 0, 0},
       {2, 5020, 9, 4}, {0, 0, 0, 0}},
      {"no MSGID", {"PID: Other 1"}, {2, 5020, 9, 0}, {2, 5020, 1, 0}, {2, 5020, 9, 0},
       {2, 5020, 1, 0}},
      {"netmail with INTL, FMPT and TOPT",
       {"INTL 3:33/44 2:5020/9", "FMPT 7", "TOPT 8", "MSGID: 2:5020/9.7 00000001"},
       {0, 5020, 9, 0}, {0, 33, 44, 0}, {2, 5020, 9, 7}, {3, 33, 44, 8}},
  };
  auto addresses = [](const int16_t(&a)[4]) { return std::vector<int16_t>(a, a + 4); };
  for (const Case& c : cases) {
    for (const bool rewrite : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (rewrite ? ", text changed" : ", mark"));
      SquishFixture fx;
      SqFixtureMessage m = Message(1);
      m.control = SqControlInfo(c.control);
      std::copy(std::begin(c.orig), std::end(c.orig), m.orig);
      std::copy(std::begin(c.dest), std::end(c.dest), m.dest);
      fx.AddMessage(m);
      fx.Finish();
      fx.Write(Base());
      ASSERT_NO_FATAL_FAILURE(MarkMessage(Base(), 1, [rewrite](SquishMessageBase& base) {
        if (rewrite) PutText(base, "one more line\r");
      }));
      SqMessage after;
      ASSERT_TRUE(SquishImage::Load(Base()).MessageById(1, after));
      EXPECT_EQ(std::vector<int16_t>(after.orig, after.orig + 4),
                addresses(rewrite ? c.rewrite_orig : c.orig));
      EXPECT_EQ(std::vector<int16_t>(after.dest, after.dest + 4),
                addresses(rewrite ? c.rewrite_dest : c.dest));
      EXPECT_TRUE(after.attr & 0x2);
    }
  }
}

// Every write made to the files opened through the hooks while it is
// installed: file name, position and length.
class WriteLog {
 public:
  struct Entry {
    std::string name;
    int32_t pos;
    uint32_t count;
  };
  WriteLog() : saved_(OpenFileHook) {
    OpenFileHook = [this](const std::string& name, uint32_t mode) -> std::unique_ptr<FileObject> {
      std::unique_ptr<FileObject> inner = saved_(name, mode);
      if (inner == nullptr) return inner;
      return std::make_unique<File>(std::move(inner), writes);
    };
  }
  ~WriteLog() { OpenFileHook = saved_; }
  std::vector<Entry> writes;

 private:
  class File : public FileObject {
   public:
    File(std::unique_ptr<FileObject> inner, std::vector<Entry>& log)
        : FileObject(inner->Name(), inner->Mode()), inner_(std::move(inner)), log_(log) {
      Status = inner_->Status;
    }
    void Read(void* buf, uint32_t count) override {
      Pass([&] { inner_->Read(buf, count); });
    }
    void Write(const void* buf, uint32_t count) override {
      log_.push_back({Name(), inner_->GetPos(), count});
      Pass([&] { inner_->Write(buf, count); });
    }
    void Seek(int32_t pos) override {
      Pass([&] { inner_->Seek(pos); });
    }
    int32_t GetPos() override { return inner_->GetPos(); }
    int32_t GetSize() override { return inner_->GetSize(); }
    void Truncate() override {
      Pass([&] { inner_->Truncate(); });
    }
    void ClearError() override {
      inner_->ClearError();
      Status = inner_->Status;
    }

   private:
    template <typename Op>
    void Pass(Op op) {
      op();
      Status = inner_->Status;
    }
    std::unique_ptr<FileObject> inner_;
    std::vector<Entry>& log_;
  };
  std::function<std::unique_ptr<FileObject>(const std::string&, uint32_t)> saved_;
};

// A mark writes the attribute word of the message header and nothing else:
// one write of 4 bytes, 28 bytes into the frame. Also for messages that a
// store of the whole message would store otherwise than they are.
TEST_F(SquishWrite, AMarkWritesTheAttributeWordAlone) {
  const std::string long_line = "\x01" + std::string(17000, 'L');
  struct Case {
    const char* name;
    std::string control;
    std::string body;
    bool body_nul;
  } cases[] = {
      {"an ordinary message", SqControlInfo({"MSGID: 2:5020/9 00000001"}), "Body\r", true},
      {"a body without its NUL", SqControlInfo({"MSGID: 2:5020/9 00000001"}), "Body", false},
      {"control information of NUL bytes", std::string(4, '\0'), "Body\r", true},
      {"a control line longer than a line may be", long_line + std::string(1, '\0'), "Body\r",
       true},
      {"a long body", SqControlInfo({"MSGID: 2:5020/9 00000001"}), std::string(200000, 'b'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Sub("B");
    SquishFixture fx;
    fx.AddMessage(Message(1));
    SqFixtureMessage m = Message(2);
    m.control = c.control;
    m.body = c.body;
    m.body_nul = c.body_nul;
    fx.AddMessage(m);
    fx.Finish();
    fx.Write(path);
    WriteLog log;
    // Storing it again changes nothing more and writes nothing.
    ASSERT_NO_FATAL_FAILURE(
        MarkMessage(path, 2, [](SquishMessageBase& base) { ASSERT_TRUE(base.WriteMessage()); }));
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_EQ(log.writes[0].name, path + ".SQD");
    EXPECT_EQ(log.writes[0].pos, static_cast<int32_t>(fx.frames[1].offset + 28));
    EXPECT_EQ(log.writes[0].count, 4u);
    SqBytes want = fx.DataBytes();
    want[fx.frames[1].offset + 28] |= 0x2;
    EXPECT_TRUE(ReadFileBytes(path + ".SQD") == want);
  }
}

// Marking changes only the mark: the date text a tosser stored (FTS-0001
// gives seconds the 2-second stamp cannot hold; other programs store other
// forms) and the zone offset stay as they were, and so does every other
// byte of the frame.
TEST_F(SquishWrite, MarkingKeepsTheStoredDateTextAndZone) {
  struct Case {
    const char* name;
    const char* ftsc_date;
    int16_t utc_ofs;
  } cases[] = {
      {"odd seconds", "05 Mar 99  07:04:09", 0},
      {"a date form of another program", "Fri 5 Mar 99 07:04", 0},
      {"a zone offset", "05 Mar 99  07:04:08", 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SquishFixture fx;
    SqFixtureMessage m = Message(1);
    m.written_date = 0x2665;  // 5 Mar 1999 07:04:08
    m.written_time = 0x3884;
    m.ftsc_date = c.ftsc_date;
    m.utc_ofs = c.utc_ofs;
    fx.AddMessage(m);
    fx.Finish();
    fx.Write(Base());
    const SquishImage before = SquishImage::Load(Base());
    ASSERT_NO_FATAL_FAILURE(MarkMessage(Base(), 1));
    const SquishImage after = SquishImage::Load(Base());
    SqMessage is;
    ASSERT_TRUE(after.MessageById(1, is));
    EXPECT_EQ(is.ftsc_date, c.ftsc_date);
    EXPECT_EQ(is.utc_ofs, c.utc_ofs);
    EXPECT_EQ(is.attr, m.attr | 0x2);
    // Only the attribute word (the first bytes of the message header,
    // behind the frame header) differs.
    std::vector<uint8_t> want = before.data;
    const std::size_t attr_at = fx.frames[0].offset + 28;
    want[attr_at] = static_cast<uint8_t>(want[attr_at] | 0x2);
    EXPECT_TRUE(after.data == want);
    ExpectSound();
  }
}

// A stored message given another written date gets the date text of that
// date and no zone offset, as a new message does.
TEST_F(SquishWrite, ANewWrittenDateGivesTheDateTextAnew) {
  SquishFixture fx;
  SqFixtureMessage m = Message(1);
  m.written_date = 0x2665;  // 5 Mar 1999 07:04:08
  m.written_time = 0x3884;
  m.ftsc_date = "Fri 5 Mar 99 07:04";
  m.utc_ofs = 180;
  fx.AddMessage(m);
  fx.Finish();
  fx.Write(Base());
  {
    SquishMessageBase base;
    ASSERT_TRUE(base.Open(Base()));
    base.SeekFrom(1);
    ASSERT_TRUE(base.OpenMessage());
    MsgDateTime when;
    when.Day = 6, when.Month = 4, when.Year = 2001;
    when.Hour = 10, when.Minute = 20, when.Second = 30;
    base.SetDateWritten(when);
    ASSERT_TRUE(base.WriteMessage());
    base.CloseMessage();
  }
  SqMessage is;
  ASSERT_TRUE(SquishImage::Load(Base()).MessageById(1, is));
  EXPECT_EQ(is.ftsc_date, "06 Apr 01  10:20:30");
  EXPECT_EQ(is.utc_ofs, 0);
  ExpectSound();
}

TEST_F(SquishWrite, AGrownMessageMovesAndItsOldFrameIsFreed) {
  enum Where { kInPlace, kFreeFrame, kEnd };
  struct Case {
    const char* name;
    int messages;
    uint32_t grow;   // unique number of the message that grows
    std::vector<uint32_t> frees;
    uint32_t slack;  // of every message frame
    size_t grow_by;
    Where where;
    size_t free_taken;  // frame number of the free frame it takes
  } cases[] = {
      {"first of two, to the end", 2, 1, {}, 0, 1000, kEnd, 0},
      {"first of two, first fit passing a small free frame", 2, 1, {10, 4000}, 0, 1000,
       kFreeFrame, 3},
      {"middle of three, to the end past a small free frame", 3, 2, {10}, 0, 1000, kEnd, 0},
      {"last of two, to a free frame", 2, 2, {4000}, 0, 1000, kFreeFrame, 2},
      {"growth within its frame stays", 2, 1, {}, 500, 200, kInPlace, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Sub("B");
    SquishFixture fx;
    for (int i = 1; i <= c.messages; ++i) fx.AddMessage(Message(i, c.slack));
    for (uint32_t f : c.frees) fx.AddFree(f);
    fx.Finish();
    fx.Write(path);
    const uint32_t old_offset = fx.frames[c.grow - 1].offset;
    const uint32_t old_end = fx.header.end_frame;

    std::string grown;
    {
      SquishMessageBase base;
      ASSERT_TRUE(base.Open(path));
      base.SeekFrom(static_cast<int32_t>(c.grow));
      ASSERT_TRUE(base.OpenMessage());
      base.TextSeek(base.TextSize());
      base.WriteLine(std::string(c.grow_by - 1, 'g'));
      grown = TextOf(base);
      ASSERT_TRUE(base.WriteMessage());
    }

    const SquishImage img = SquishImage::Load(path);
    EXPECT_EQ(CheckSquishStructure(img), "");
    const uint32_t expected = c.where == kInPlace  ? old_offset
                              : c.where == kEnd    ? old_end
                                                   : fx.frames[c.free_taken].offset;
    EXPECT_EQ(img.index[c.grow - 1].ofs, expected);
    SqFrameHeader old_frame;
    ASSERT_TRUE(img.Frame(old_offset, old_frame));
    if (c.where == kInPlace) {
      EXPECT_EQ(old_frame.frame_type, 0);
      EXPECT_EQ(img.header.end_frame, old_end);
    } else {
      // The old frame is the last of the free chain.
      EXPECT_EQ(old_frame.frame_type, 1);
      EXPECT_EQ(img.header.last_free_frame, old_offset);
      const std::vector<uint32_t> free_chain = img.ChainFrom(img.header.free_frame);
      ASSERT_FALSE(free_chain.empty());
      EXPECT_EQ(free_chain.back(), old_offset);
    }
    SquishMessageBase reader;
    ASSERT_TRUE(reader.Open(path));
    for (int i = 1; i <= c.messages; ++i) {
      reader.SeekFrom(i);
      ASSERT_TRUE(reader.OpenMessage()) << i;
      const std::string want = static_cast<uint32_t>(i) == c.grow
                                   ? grown
                                   : "\x01MSGID: 2:5020/9 0000000" + std::to_string(i) +
                                         "\rBody of message " + std::to_string(i) + "\r";
      EXPECT_EQ(TextOf(reader), want) << i;
    }
  }
}

TEST_F(SquishWrite, ANewMessageTakesAFreeFrameThatFits) {
  SquishFixture fx;
  fx.AddMessage(Message(1));
  const size_t small = fx.AddFree(20);
  const size_t big = fx.AddFree(3000);
  fx.AddMessage(Message(2));
  fx.Finish();
  fx.Write(Base());

  ASSERT_TRUE(base_.Open(Base()));
  ASSERT_TRUE(base_.StartNewMessage());
  EXPECT_EQ(base_.CurrentNumber(), 3);
  base_.WriteLine(std::string(500, 'n'));
  ASSERT_TRUE(base_.WriteMessage());
  base_.Close();

  const SquishImage img = SquishImage::Load(Base());
  EXPECT_EQ(CheckSquishStructure(img), "");
  ASSERT_EQ(img.index.size(), 3u);
  EXPECT_EQ(img.index[2].ofs, fx.frames[big].offset);
  SqMessage m;
  ASSERT_TRUE(img.Message(fx.frames[big].offset, m));
  EXPECT_EQ(m.frame.frame_length, 3000u);  // the frame keeps its size
  EXPECT_EQ(m.frame.prev_frame, fx.frames[3].offset);  // after the last message
  EXPECT_EQ(img.header.last_frame, fx.frames[big].offset);
  EXPECT_EQ(img.header.free_frame, fx.frames[small].offset);
  EXPECT_EQ(img.header.last_free_frame, fx.frames[small].offset);
  EXPECT_EQ(img.header.end_frame, fx.header.end_frame);
}

TEST_F(SquishWrite, ATextOfControlLinesOnlyHasAnEmptyBody) {
  ASSERT_TRUE(base_.Create(Base()));
  ASSERT_TRUE(base_.StartNewMessage());
  base_.WriteLine("\x01MSGID: 2:5020/1 12345678");
  base_.WriteLine("\x01PID: X");
  ASSERT_TRUE(base_.WriteMessage());
  base_.Close();
  const SquishImage img = SquishImage::Load(Base());
  SqMessage m;
  ASSERT_TRUE(img.Message(256, m));
  EXPECT_EQ(m.control, std::string("\x01MSGID: 2:5020/1 12345678\x01PID: X\0", 33));
  EXPECT_EQ(m.body, std::string(1, '\0'));
  EXPECT_EQ(m.frame.msg_length, 238u + 33u + 1u);
  ExpectSound();
  EXPECT_EQ(LoadedText(1), "\x01MSGID: 2:5020/1 12345678\r\x01PID: X\r");
}

TEST_F(SquishWrite, RewritingControlInformationWithoutLinesAddsNoBlankLine) {
  for (const std::string& control : {std::string(1, '\0'), std::string(4, '\0')}) {
    SCOPED_TRACE(control.size());
    TempDir dir;
    const std::string path = dir.Sub("B");
    SquishFixture fx;
    SqFixtureMessage m = Message(1);
    m.control = control;
    m.body = "Only the body\r";
    fx.AddMessage(m);
    fx.Finish();
    fx.Write(path);
    // A mark keeps the control information byte for byte; a store of the
    // whole message (its subject changed) makes it of the text's control
    // lines, none, and adds no line either.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "mark" : "whole store");
      {
        SquishMessageBase base;
        ASSERT_TRUE(base.Open(path));
        base.SeekFrom(1);
        ASSERT_TRUE(base.OpenMessage());
        EXPECT_EQ(TextOf(base), "Only the body\r");
        base.SetAttribute(AttrCrash, round == 0);
        if (round == 1) base.SetSubject("Changed");
        ASSERT_TRUE(base.WriteMessage());
      }
      const SquishImage img = SquishImage::Load(path);
      SqMessage stored;
      ASSERT_TRUE(img.Message(256, stored));
      EXPECT_EQ(stored.control, round == 0 ? control : std::string(1, '\0'));
      EXPECT_EQ(stored.body, std::string("Only the body\r\0", 15));
      EXPECT_EQ(CheckSquishStructure(img), "");
    }
  }
}

TEST_F(SquishWrite, ABodyStoredWithoutItsNulKeepsItsLastByte) {
  // A mark leaves the body as it is; a store of the whole message (its
  // subject changed) adds the closing NUL, one byte more than the full
  // frame holds, so the message moves. Its last byte stays either way.
  for (const bool whole_store : {false, true}) {
    SCOPED_TRACE(whole_store ? "whole store" : "mark");
    SquishFixture fx;
    SqFixtureMessage m = Message(1);
    m.body = "Last line without end";
    m.body_nul = false;
    fx.AddMessage(m);
    fx.Finish();
    fx.Write(Base());
    ASSERT_NO_FATAL_FAILURE(MarkMessage(Base(), 1, [whole_store](SquishMessageBase& base) {
      if (whole_store) base.SetSubject("Changed");
    }));
    const SquishImage img = SquishImage::Load(Base());
    SqMessage stored;
    ASSERT_TRUE(img.MessageById(1, stored));
    EXPECT_EQ(stored.body, whole_store ? std::string("Last line without end\0", 22)
                                       : std::string("Last line without end"));
    EXPECT_EQ(img.index[0].ofs == fx.frames[0].offset, !whole_store);
    EXPECT_EQ(CheckSquishStructure(img), "");
    EXPECT_EQ(LoadedText(1), "\x01MSGID: 2:5020/9 00000001\rLast line without end");
  }
}

TEST_F(SquishWrite, WithoutAUniqueNumberLeftNoMessageIsStarted) {
  // Message numbers are positive 32-bit numbers: from 2^31 on there is
  // none left.
  SquishFixture fx;
  fx.AddMessage(Message(1));
  fx.Finish();
  fx.header.uid = 0x80000000u;
  fx.Write(Base());
  const Bytes before = ReadFileBytes(Base("ECHO.SQD"));
  ASSERT_TRUE(base_.Open(Base()));
  Load(1);
  EXPECT_FALSE(base_.StartNewMessage());
  // The loaded message's text is gone too: nothing written now can end up
  // in it.
  EXPECT_EQ(base_.GetText(), nullptr);
  base_.WriteLine("reply text");
  EXPECT_FALSE(base_.WriteMessage());
  base_.Close();
  EXPECT_EQ(ReadFileBytes(Base("ECHO.SQD")), before);
}

// Counts that disagree with the index (a record beyond num_msg, num_msg
// above the records or damaged, a uid not above every number, the uid 0
// that older runs wrote over blank records) are not this program's to put
// right: an Open and a Close leave them on disk as they are and say so in
// Status. A new message still gets a number above all in use, and num_msg
// is raised only as far as its record needs, never lowered.
TEST_F(SquishWrite, CountsThatDisagreeWithTheIndexAreNeverLowered) {
  struct Case {
    const char* name;
    uint32_t num_msg, high_msg, uid;
    uint32_t want_num_msg, want_high_msg;  // after the new message
  } cases[] = {
      {"a record beyond num_msg, uid stale", 2, 2, 3, 4, 4},
      {"num_msg at the top of the range", 0xFFFFFFFFu, 0xFFFFFFFFu, 4, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"num_msg above the records", 7, 7, 4, 7, 7},
      {"uid behind every number", 3, 3, 1, 4, 4},
      {"uid 0", 3, 3, 0, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SquishFixture fx;
    for (uint32_t n = 1; n <= 3; ++n) fx.AddMessage(Message(n));
    fx.Finish();
    fx.header.num_msg = c.num_msg;
    fx.header.high_msg = c.high_msg;
    fx.header.uid = c.uid;
    fx.Write(Base());
    const SqBytes data = fx.DataBytes();
    {
      SquishMessageBase base;
      ASSERT_TRUE(base.Open(Base()));
      EXPECT_EQ(base.Status, SquishNoteIndexDisagrees);
      EXPECT_EQ(base.MessageCount(), 3);
      base.Close();
      EXPECT_EQ(base.Status, 0);
    }
    EXPECT_EQ(ReadFileBytes(Base() + ".SQD"), data);
    {
      SquishMessageBase base;
      ASSERT_TRUE(base.Open(Base()));
      ASSERT_TRUE(base.StartNewMessage());
      EXPECT_EQ(base.CurrentNumber(), 4);
      base.WriteLine("\x01MSGID: 2:5020/1 00000004");
      base.WriteLine("new");
      ASSERT_TRUE(base.WriteMessage());
      base.CloseMessage();
      base.Close();
    }
    const SquishImage img = SquishImage::Load(Base());
    EXPECT_EQ(img.header.num_msg, c.want_num_msg);
    EXPECT_EQ(img.header.high_msg, c.want_high_msg);
    EXPECT_EQ(img.header.uid, 5u);
    ASSERT_EQ(img.index.size(), 4u);
    for (uint32_t n = 1; n <= 4; ++n) {
      SqMessage m;
      EXPECT_TRUE(img.MessageById(n, m)) << n;
      EXPECT_EQ(img.index[n - 1].umsgid, n);
    }
    if (c.want_num_msg == 4) ExpectSound();
  }
}

// A run stopped while it appended a message (message 4 here) leaves the
// base header behind what it wrote: the frame, in part or whole, then the
// old tail's link to it, then its index record, and only then last_frame
// and end_frame. The next session puts the base right before it appends
// the next message: a linked message with its record becomes the tail, a frame
// without a record is cut off, and what lies behind the frames goes, so the
// frames tile the data file again.
TEST_F(SquishWrite, AStoppedAppendIsPutRightOnOpen) {
  struct Case {
    const char* name;
    std::size_t frame_bytes;  // bytes of message 4's frame in the file (0: whole)
    bool linked;              // message 3 links to it
    bool indexed;             // its index record is there
  } cases[] = {
      {"a part of the frame", 40, false, false},
      {"the whole frame", 0, false, false},
      {"linked from the tail", 0, true, false},
      {"linked and indexed", 0, true, true},
  };
  SquishFixture three, four;
  for (uint32_t n = 1; n <= 4; ++n) {
    if (n <= 3) three.AddMessage(Message(n));
    four.AddMessage(Message(n));
  }
  three.Finish();
  four.Finish();
  const uint32_t tail_at = four.frames[2].offset;
  const uint32_t fourth_at = four.frames[3].offset;
  // The index in frame order, and reversed, so that the offsets it names
  // are looked up in each form the damage checks keep them in. A reversed
  // index is no sound base, so those runs must leave what the run on the
  // index in frame order left, the index apart from its order.
  struct Order {
    const char* name;
    bool reversed;
    std::size_t memory_bound;
  } orders[] = {
      {"index in frame order", false, 1000},
      {"index reversed", true, 1000},
      {"index reversed, offsets beyond the memory bound", true, 1},
  };
  auto index_bytes = [](const SquishFixture& fx, bool reversed) {
    SquishFixture copy = fx;
    if (reversed) std::reverse(copy.index.begin(), copy.index.end());
    return copy.IndexBytes();
  };
  auto by_number = [](const SquishImage& img) {
    std::vector<std::pair<uint32_t, uint32_t>> records;
    for (const SqIndexRecord& r : img.index) records.emplace_back(r.umsgid, r.ofs);
    std::sort(records.begin(), records.end());
    return records;
  };
  SquishImage in_frame_order;  // what the run on the index in frame order left
  for (const Case& c : cases) {
    for (const Order& o : orders) {
      SCOPED_TRACE(std::string(c.name) + ", " + o.name);
      // Message 4's bytes behind the base of three messages, whose header
      // and tail are written only where the stopped run got to.
      SqBytes data = four.DataBytes();
      const SqBytes before = three.DataBytes();
      std::copy(before.begin(), before.begin() + 256, data.begin());
      if (!c.linked)
        std::copy(before.begin() + tail_at, before.begin() + tail_at + 28, data.begin() + tail_at);
      if (c.frame_bytes != 0) data.resize(fourth_at + c.frame_bytes);
      WriteFileBytes(Base() + ".SQD", data);
      WriteFileBytes(Base() + ".SQI", index_bytes(c.indexed ? four : three, o.reversed));
      const uint32_t kept = c.indexed ? 4 : 3;
      const uint32_t next = kept + 1;  // the number the new message gets
      {
        SquishMessageBase base;
        base.SetFrameMemoryBound(o.memory_bound);
        ASSERT_TRUE(base.Open(Base()));
        EXPECT_EQ(base.MessageCount(), static_cast<int32_t>(kept));
        ASSERT_TRUE(base.StartNewMessage());
        EXPECT_EQ(base.CurrentNumber(), static_cast<int32_t>(next));
        base.WriteLine("\x01MSGID: 2:5020/1 0000000" + std::to_string(next));
        base.WriteLine("new");
        ASSERT_TRUE(base.WriteMessage());
        base.CloseMessage();
      }
      const SquishImage img = SquishImage::Load(Base());
      if (o.reversed) {
        EXPECT_TRUE(img.data == in_frame_order.data);
        EXPECT_EQ(by_number(img), by_number(in_frame_order));
        continue;
      }
      in_frame_order = img;
      ExpectSound();
      EXPECT_EQ(img.header.num_msg, next);
      for (uint32_t n = 1; n <= next; ++n) {
        SqMessage m;
        EXPECT_TRUE(img.MessageById(n, m)) << n;
      }
      // The new message follows the kept ones directly.
      EXPECT_EQ(img.index.back().ofs, c.indexed ? four.header.end_frame : fourth_at);
    }
  }
}

// Behind end_frame lies a frame an index record names, but it does not
// read as one (its header is damaged): nothing is cut, and the new message
// goes behind it.
TEST_F(SquishWrite, NothingIsCutWhenARecordNamesNoFrameBehindEndFrame) {
  SquishFixture fx;
  for (uint32_t n = 1; n <= 3; ++n) fx.AddMessage(Message(n));
  fx.Finish();
  SqBytes data = fx.DataBytes();
  const uint32_t stray_at = static_cast<uint32_t>(data.size());
  data.insert(data.end(), 100, 0x5a);
  WriteFileBytes(Base() + ".SQD", data);
  SqBytes index = fx.IndexBytes();
  // A fourth record (ofs, umsgid, hash) at the stray bytes.
  const Bytes record = ByteWriter().U32(stray_at).U32(4).U32(0).bytes();
  index.insert(index.end(), record.begin(), record.end());
  WriteFileBytes(Base() + ".SQI", index);
  {
    SquishMessageBase base;
    ASSERT_TRUE(base.Open(Base()));
    ASSERT_TRUE(base.StartNewMessage());
    base.WriteLine("new");
    ASSERT_TRUE(base.WriteMessage());
    base.CloseMessage();
  }
  const Bytes after = ReadFileBytes(Base() + ".SQD");
  ASSERT_GT(after.size(), data.size());
  EXPECT_TRUE(std::equal(data.begin() + stray_at, data.end(), after.begin() + stray_at));
}

TEST_F(SquishWrite, OverlongControlInformationIsCut) {
  struct Case {
    const char* name;
    std::vector<size_t> lines;  // lengths, each with its 0x01
    size_t kept;                // lines stored whole
    size_t last_cut;            // length the last kept line is stored with
  } cases[] = {
      // 65519 bytes of lines and the NUL: exactly the most there may be.
      {"at the limit", {4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000,
                        4000, 4000, 4000, 4000, 4000, 1519},
       17, 1519},
      {"beyond the limit", std::vector<size_t>(20, 4000), 16, 4000},
      {"a line longer than a line may be", {20000}, 1, 16383},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Sub("B");
    std::vector<std::string> lines;
    {
      SquishMessageBase base;
      ASSERT_TRUE(base.Create(path));
      ASSERT_TRUE(base.StartNewMessage());
      for (size_t i = 0; i < c.lines.size(); ++i) {
        std::string line = "\x01" + std::string(c.lines[i] - 1, static_cast<char>('a' + i));
        lines.push_back(line);
        PutText(base, line + "\r");
      }
      PutText(base, "Body\r");
      ASSERT_TRUE(base.WriteMessage());
    }
    std::string want_control, want_text;
    for (size_t i = 0; i < c.kept; ++i) {
      const std::string kept = i + 1 == c.kept ? lines[i].substr(0, c.last_cut) : lines[i];
      want_control += kept;
      want_text += kept + "\r";
    }
    const SquishImage img = SquishImage::Load(path);
    SqMessage m;
    ASSERT_TRUE(img.Message(256, m));
    EXPECT_EQ(m.control, want_control + std::string(1, '\0'));
    EXPECT_LE(m.frame.clen, 65520u);
    EXPECT_EQ(m.body, std::string("Body\r\0", 6));
    EXPECT_EQ(CheckSquishStructure(img), "");
    // What is stored loads again.
    SquishMessageBase reader;
    ASSERT_TRUE(reader.Open(path));
    reader.SeekFrom(1);
    ASSERT_TRUE(reader.OpenMessage());
    EXPECT_EQ(TextOf(reader), want_text + "Body\r");
  }
}

TEST_F(SquishWrite, DeletingTheOnlyMessage) {
  SquishFixture fx;
  fx.AddMessage(Message(1));
  fx.Finish();
  fx.Write(Base());
  ASSERT_TRUE(base_.Open(Base()));
  Load(1);
  ASSERT_TRUE(base_.DeleteMessage());
  base_.SeekNext();
  EXPECT_FALSE(base_.SeekFound());
  // Nothing loaded any more: a second delete or store is refused.
  EXPECT_FALSE(base_.DeleteMessage());
  EXPECT_FALSE(base_.WriteMessage());
  base_.Close();

  const SquishImage img = SquishImage::Load(Base());
  EXPECT_TRUE(img.index_bytes.empty());
  EXPECT_EQ(img.header.begin_frame, 0u);
  EXPECT_EQ(img.header.last_frame, 0u);
  EXPECT_EQ(img.header.free_frame, 256u);
  EXPECT_EQ(img.header.last_free_frame, 256u);
  EXPECT_EQ(img.header.num_msg, 0u);
  EXPECT_EQ(img.header.uid, 2u);
  SqFrameHeader f;
  ASSERT_TRUE(img.Frame(256, f));
  EXPECT_EQ(f.frame_type, 1);
  EXPECT_EQ(CheckSquishStructure(img), "");
}

TEST_F(SquishWrite, DeletingAMiddleMessage) {
  SquishFixture fx;
  for (uint32_t i = 1; i <= 3; ++i) fx.AddMessage(Message(i));
  fx.AddFree(10);
  fx.Finish();
  fx.Write(Base());
  ASSERT_TRUE(base_.Open(Base()));
  Load(2);
  ASSERT_TRUE(base_.DeleteMessage());
  base_.SeekNext();
  EXPECT_EQ(base_.CurrentNumber(), 3);
  base_.Close();

  const SquishImage img = SquishImage::Load(Base());
  EXPECT_EQ(CheckSquishStructure(img), "");
  ASSERT_EQ(img.index.size(), 2u);
  EXPECT_EQ(img.index[0].umsgid, 1u);
  EXPECT_EQ(img.index[1].umsgid, 3u);
  EXPECT_EQ(img.index[1].ofs, fx.frames[2].offset);
  EXPECT_EQ(img.header.last_free_frame, fx.frames[1].offset);
  EXPECT_EQ(img.ChainFrom(img.header.begin_frame),
            (std::vector<uint32_t>{fx.frames[0].offset, fx.frames[2].offset}));
  EXPECT_EQ(LoadedText(3), "\x01MSGID: 2:5020/9 00000003\rBody of message 3\r");
}

// num_msg counts the records readers take, the first ones: deleting a
// record among them takes one from it, deleting one behind them (where a
// header that counts too few leaves it) takes nothing, so that no other
// message leaves their view.
TEST_F(SquishWrite, DeletingCountsOnlyTheRecordsReadersTake) {
  struct Case {
    const char* name;
    uint32_t num_msg;
    uint32_t deleted;
    uint32_t want_num_msg;
  } cases[] = {
      {"a record among them", 3, 2, 2},
      {"a record behind them", 2, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SquishFixture fx;
    for (uint32_t i = 1; i <= 3; ++i) fx.AddMessage(Message(i));
    fx.Finish();
    fx.header.num_msg = fx.header.high_msg = c.num_msg;
    fx.Write(Base());
    {
      SquishMessageBase base;
      ASSERT_TRUE(base.Open(Base()));
      base.SeekFrom(static_cast<int32_t>(c.deleted));
      ASSERT_TRUE(base.OpenMessage());
      ASSERT_TRUE(base.DeleteMessage());
      EXPECT_EQ(base.MessageCount(), 2);
      base.CloseMessage();
    }
    const SquishImage img = SquishImage::Load(Base());
    EXPECT_EQ(img.header.num_msg, c.want_num_msg);
    EXPECT_EQ(img.header.high_msg, c.want_num_msg);
    EXPECT_EQ(img.index.size(), 2u);
  }
}

TEST_F(SquishWrite, HeaderOnlyLoads) {
  SquishFixture fx;
  fx.AddMessage(Message(1));
  fx.Finish();
  fx.Write(Base());
  const SquishImage before = SquishImage::Load(Base());
  ASSERT_TRUE(base_.Open(Base()));
  base_.SeekFrom(1);
  ASSERT_TRUE(base_.OpenMessageHeader());
  // Its text lacks the body, so storing it whole is refused.
  EXPECT_FALSE(base_.WriteMessage());
  base_.SetAttribute(AttrCrash, true);
  ASSERT_TRUE(base_.WriteHeader());
  base_.Close();

  const SquishImage after = SquishImage::Load(Base());
  SqMessage m;
  ASSERT_TRUE(after.Message(256, m));
  EXPECT_EQ(m.attr, 0x20002u);
  // Only the attr bytes changed.
  Bytes expected = before.data;
  expected[256 + 28] |= 0x2;
  EXPECT_EQ(after.data, expected);
  EXPECT_EQ(CheckSquishStructure(after), "");
}

TEST_F(SquishWrite, ANewMessageStoredTwiceIsOneMessage) {
  ASSERT_TRUE(base_.Create(Base()));
  ASSERT_TRUE(base_.StartNewMessage());
  base_.WriteLine("first");
  ASSERT_TRUE(base_.WriteMessage());
  base_.TextSeek(base_.TextSize());
  base_.WriteLine(std::string(600, 's'));
  ASSERT_TRUE(base_.WriteMessage());
  base_.CloseMessage();
  base_.Close();
  const SquishImage img = SquishImage::Load(Base());
  EXPECT_EQ(img.index.size(), 1u);
  EXPECT_EQ(img.header.num_msg, 1u);
  EXPECT_EQ(CheckSquishStructure(img), "");
  EXPECT_EQ(LoadedText(1), "first\r" + std::string(600, 's') + "\r");
}

TEST_F(SquishWrite, AStartedMessageNeverStoredLeavesTheCountsTrue) {
  ASSERT_TRUE(base_.Create(Base()));
  ASSERT_TRUE(base_.StartNewMessage());
  base_.WriteLine("never stored");
  base_.CloseMessage();
  base_.Close();
  const SquishImage img = SquishImage::Load(Base());
  EXPECT_EQ(img.header.num_msg, 0u);
  EXPECT_EQ(img.header.uid, 2u);
  EXPECT_EQ(CheckSquishStructure(img), "");
}

TEST_F(SquishWrite, NewFramesGoToTheRealEndOfTheDataFile) {
  // end_frame short of the end would overlay stored frames; past the end
  // it would leave a hole.
  for (const int32_t shift : {-1000000, 1000}) {
    SCOPED_TRACE(shift);
    TempDir dir;
    const std::string path = dir.Sub("B");
    SquishFixture fx;
    fx.AddMessage(Message(1));
    fx.AddMessage(Message(2));
    fx.Finish();
    const uint32_t real_end = fx.header.end_frame;
    fx.header.end_frame = shift < 0 ? 256 : real_end + shift;
    fx.Write(path);
    ASSERT_NO_FATAL_FAILURE(StoreNewMessage(path, "new"));
    const SquishImage img = SquishImage::Load(path);
    EXPECT_EQ(img.index[2].ofs, real_end);
    EXPECT_EQ(CheckSquishStructure(img), "");
    SquishMessageBase reader;
    ASSERT_TRUE(reader.Open(path));
    reader.SeekFrom(1);
    ASSERT_TRUE(reader.OpenMessage());
    EXPECT_EQ(TextOf(reader), "\x01MSGID: 2:5020/9 00000001\rBody of message 1\r");
  }
}

TEST_F(SquishWrite, DamagedChainsAreNotFollowed) {
  struct Case {
    const char* name;
    uint32_t grow;  // the message that grows and moves
    std::function<void(SquishFixture&)> damage;
  } cases[] = {
      {"free chain loops back to its head", 1,
       [](SquishFixture& f) { f.frames[3].header.next_frame = f.frames[2].offset; }},
      {"free chain heads outside the file", 1,
       [](SquishFixture& f) {
         f.header.free_frame = 0x00F00000;
         f.header.last_free_frame = 0x00F00000;
       }},
      {"last message links past the end", 2,
       [](SquishFixture& f) { f.frames[1].header.next_frame = 0x7FFFFF00; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Sub("B");
    SquishFixture fx;
    fx.AddMessage(Message(1));
    fx.AddMessage(Message(2));
    fx.AddFree(10);
    fx.AddFree(20);
    fx.Finish();
    c.damage(fx);
    fx.Write(path);
    {
      SquishMessageBase base;
      ASSERT_TRUE(base.Open(path));
      base.SeekFrom(static_cast<int32_t>(c.grow));
      ASSERT_TRUE(base.OpenMessage());
      base.TextSeek(base.TextSize());
      base.WriteLine(std::string(300, 'g'));
      ASSERT_TRUE(base.WriteMessage());
    }
    const SquishImage img = SquishImage::Load(path);
    EXPECT_EQ(img.index[c.grow - 1].ofs, fx.header.end_frame);
    SquishMessageBase reader;
    ASSERT_TRUE(reader.Open(path));
    for (int i = 1; i <= 2; ++i) {
      reader.SeekFrom(i);
      EXPECT_TRUE(reader.OpenMessage()) << i;
    }
    if (std::string(c.name) != "free chain heads outside the file") {
      // Storing the message relinked the chains soundly.
      EXPECT_EQ(CheckSquishStructure(img), "");
    }
  }
}

TEST_F(SquishWrite, ALinkIntoTheMiddleOfAFrameIsNeverWritten) {
  SquishFixture fx;
  fx.AddMessage(Message(1));
  fx.AddMessage(Message(2));
  fx.Finish();
  fx.frames[1].header.prev_frame = fx.frames[0].offset + 50;
  fx.Write(Base());
  const SquishImage before = SquishImage::Load(Base());
  ASSERT_TRUE(base_.Open(Base()));
  Load(2);
  base_.TextSeek(base_.TextSize());
  base_.WriteLine(std::string(300, 'g'));
  ASSERT_TRUE(base_.WriteMessage());
  base_.Close();
  const SquishImage after = SquishImage::Load(Base());
  const size_t first_end = fx.frames[1].offset;
  EXPECT_TRUE(std::equal(before.data.begin() + 256, before.data.begin() + first_end,
                         after.data.begin() + 256));
  EXPECT_EQ(LoadedText(1), "\x01MSGID: 2:5020/9 00000001\rBody of message 1\r");
}

// Close sets Status to 0, or to SquishErrFrameIo when the base header it
// has to write cannot be written; a base header the data file holds
// already is not written, so a full disk then costs nothing.
TEST_F(SquishWrite, CloseReportsAFailedHeaderWrite) {
  struct Case {
    const char* name;
    bool start_a_message;  // a number given out: the header must be written
    int32_t status;
  } cases[] = {
      {"nothing changed", false, 0},
      {"a number given out", true, SquishErrFrameIo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Sub("B");
    SquishFixture fx;
    fx.AddMessage(Message(1));
    fx.Finish();
    fx.Write(path);
    FaultInjector faults(kOpWrite);
    SquishMessageBase base;
    ASSERT_TRUE(base.Open(path));
    if (c.start_a_message) {
      ASSERT_TRUE(base.StartNewMessage());
      base.CloseMessage();
    }
    faults.FailFrom(faults.Count() + 1, Fault::kDiskFull);
    base.Status = 12345;
    base.Close();
    EXPECT_EQ(base.Status, c.status);
    EXPECT_EQ(faults.Fired(), c.start_a_message);
    EXPECT_TRUE(ReadFileBytes(path + ".SQD") == fx.DataBytes());
  }
}

// A store whose base header cannot be written fails; the messages stored
// after it would stand behind a header the data file does not hold, so the
// next store writes the header first, and stores nothing when that fails
// too. Once the header is written, every message stored is counted.
TEST_F(SquishWrite, NothingNewIsStoredBehindAHeaderThatCouldNotBeWritten) {
  auto store = [](SquishMessageBase& base, const std::string& line) {
    if (!base.StartNewMessage()) return false;
    base.WriteLine(line);
    const bool ok = base.WriteMessage();
    base.CloseMessage();
    return ok;
  };
  SquishFixture fx;
  fx.AddMessage(Message(1));
  fx.AddMessage(Message(2));
  fx.Finish();
  // The writes of one store; its base header is the last.
  uint64_t writes = 0;
  {
    TempDir dir;
    fx.Write(dir.Sub("B"));
    FaultInjector counter(kOpWrite);
    SquishMessageBase base;
    ASSERT_TRUE(base.Open(dir.Sub("B")));
    ASSERT_TRUE(store(base, "counted"));
    writes = counter.Count();
  }
  fx.Write(Base());
  FaultInjector faults(kOpWrite);
  SquishMessageBase base;
  ASSERT_TRUE(base.Open(Base()));
  faults.FailAt(faults.Count() + writes, Fault::kDiskFull);
  EXPECT_FALSE(store(base, "first"));
  EXPECT_TRUE(faults.Fired());
  EXPECT_EQ(base.Status, SquishErrFrameIo);

  // The next write fails after its first 4 bytes: of the header, they
  // are what the data file holds; of a frame, they would be added to it.
  const SqBytes data = ReadFileBytes(Base() + ".SQD");
  const SqBytes index = ReadFileBytes(Base() + ".SQI");
  faults.FailAt(faults.Count() + 1, Fault::kDiskFull, 4);
  EXPECT_FALSE(store(base, "second"));
  EXPECT_EQ(base.Status, SquishErrFrameIo);
  EXPECT_TRUE(ReadFileBytes(Base() + ".SQD") == data);
  EXPECT_TRUE(ReadFileBytes(Base() + ".SQI") == index);

  faults.CountOnly();
  EXPECT_TRUE(store(base, "third"));
  base.Close();
  EXPECT_EQ(base.Status, 0);
  const SquishImage img = SquishImage::Load(Base());
  EXPECT_EQ(CheckSquishStructure(img), "");
  ASSERT_EQ(img.index.size(), 4u);
  EXPECT_EQ(img.header.num_msg, 4u);
  std::vector<std::string> bodies;
  for (const SqIndexRecord& r : img.index) {
    SqMessage m;
    ASSERT_TRUE(img.Message(r.ofs, m));
    bodies.push_back(m.body);
  }
  EXPECT_EQ(bodies[2], std::string("first\r\0", 7));
  EXPECT_EQ(bodies[3], std::string("third\r\0", 7));
}

// After a write that failed (a full disk), the messages still load.
TEST_F(SquishWrite, AFailedMarkLeavesTheOtherMessagesReadable) {
  SquishFixture fx;
  for (uint32_t n = 1; n <= 3; ++n) fx.AddMessage(Message(n));
  fx.Finish();
  fx.Write(Base());
  FaultInjector faults(kOpWrite);
  ASSERT_TRUE(base_.Open(Base()));
  Load(1);
  base_.SetAttribute(AttrCrash, true);
  faults.FailFrom(faults.Count() + 1, Fault::kDiskFull);
  EXPECT_FALSE(base_.WriteMessage());
  EXPECT_EQ(base_.Status, SquishErrFrameIo);
  for (uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    Load(n);
    EXPECT_EQ(TextOf(base_), "\x01MSGID: 2:5020/9 0000000" + std::to_string(n) +
                                 "\rBody of message " + std::to_string(n) + "\r");
    EXPECT_EQ(base_.HasAttribute(AttrCrash), false);
  }
}

// Write order: a disk that fails at any write loses nothing already
// stored. Each scenario is run once to count its writes, then once for
// every write with the disk full from that write on.
TEST_F(SquishWrite, AFailingDiskLosesNothingStored) {
  const std::string grown_tail(1500, 'g');
  struct Scenario {
    const char* name;
    std::vector<uint32_t> frees;
    std::function<bool(SquishMessageBase&)> run;
    uint32_t changed;  // the message the scenario changes or deletes (0: none)
    bool deletes;
  } scenarios[] = {
      {"new message at the end", {},
       [](SquishMessageBase& b) {
         b.StartNewMessage();
         b.WriteLine("\x01MSGID: 2:5020/1 aaaaaaaa");
         b.WriteLine(std::string(3000, 'n'));
         return b.WriteMessage();
       },
       0, false},
      {"new message in a free frame", {5000},
       [](SquishMessageBase& b) {
         b.StartNewMessage();
         b.WriteLine(std::string(3000, 'n'));
         return b.WriteMessage();
       },
       0, false},
      {"grown message to the end", {},
       [&grown_tail](SquishMessageBase& b) {
         b.SeekFrom(1);
         if (!b.OpenMessage()) return false;
         b.TextSeek(b.TextSize());
         b.WriteLine(grown_tail);
         return b.WriteMessage();
       },
       1, false},
      {"grown middle message to a free frame", {5000},
       [&grown_tail](SquishMessageBase& b) {
         b.SeekFrom(2);
         if (!b.OpenMessage()) return false;
         b.TextSeek(b.TextSize());
         b.WriteLine(grown_tail);
         return b.WriteMessage();
       },
       2, false},
      {"marking in place", {},
       [](SquishMessageBase& b) {
         b.SeekFrom(2);
         if (!b.OpenMessage()) return false;
         b.SetAttribute(AttrCrash, true);
         return b.WriteMessage();
       },
       2, false},
      {"deleting", {100},
       [](SquishMessageBase& b) {
         b.SeekFrom(2);
         if (!b.OpenMessage()) return false;
         return b.DeleteMessage();
       },
       2, true},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    auto make = [&](const std::string& path) {
      SquishFixture fx;
      for (uint32_t i = 1; i <= 3; ++i) fx.AddMessage(Message(i));
      for (uint32_t f : s.frees) fx.AddFree(f);
      fx.Finish();
      fx.Write(path);
    };
    const std::string original_text[4] = {
        "", "\x01MSGID: 2:5020/9 00000001\rBody of message 1\r",
        "\x01MSGID: 2:5020/9 00000002\rBody of message 2\r",
        "\x01MSGID: 2:5020/9 00000003\rBody of message 3\r"};

    uint64_t writes = 0;
    {
      TempDir dir;
      make(dir.Sub("B"));
      FaultInjector counter(kOpWrite);
      SquishMessageBase base;
      ASSERT_TRUE(base.Open(dir.Sub("B")));
      ASSERT_TRUE(s.run(base));
      base.Close();
      writes = counter.Count();
    }
    ASSERT_GT(writes, 0u);
    for (uint64_t k = 1; k <= writes; ++k) {
      SCOPED_TRACE(k);
      TempDir dir;
      const std::string path = dir.Sub("B");
      make(path);
      {
        FaultInjector injector(kOpWrite);
        injector.FailFrom(k, Fault::kDiskFull);
        SquishMessageBase base;
        ASSERT_TRUE(base.Open(path));
        const bool stored = s.run(base);
        // A store or delete that hit the failure says so.
        if (injector.Fired()) {
          EXPECT_FALSE(stored);
        }
        base.CloseMessage();
        base.Close();
      }
      // Every message is still there with its old or its new content.
      SquishMessageBase reader;
      ASSERT_TRUE(reader.Open(path));
      for (uint32_t i = 1; i <= 3; ++i) {
        reader.SeekFrom(static_cast<int32_t>(i));
        if (reader.CurrentNumber() != static_cast<int32_t>(i)) {
          EXPECT_TRUE(s.deletes && i == s.changed) << "message " << i << " lost";
          continue;
        }
        ASSERT_TRUE(reader.OpenMessage()) << "message " << i << ", rc " << reader.Status;
        const std::string text = TextOf(reader);
        if (i == s.changed && !s.deletes && text != original_text[i]) {
          EXPECT_EQ(text, original_text[i] + grown_tail + "\r") << i;
        } else {
          EXPECT_EQ(text, original_text[i]) << i;
        }
      }
      // A new message is either absent or whole.
      reader.SeekFrom(4);
      if (reader.SeekFound()) {
        ASSERT_TRUE(reader.OpenMessage());
        EXPECT_NE(TextOf(reader).find(std::string(3000, 'n')), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace tolkar::test
