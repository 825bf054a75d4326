// The repair a Squish base gets when it is opened: only what a stopped store
// of this program leaves is put right; anything else that looks like it
// but does not show it (links that do not agree, more than one frame behind
// end_frame, a free frame there, an end_frame short of the frames) is left
// as it is, byte for byte.

#include <gtest/gtest.h>

#include <functional>

#include "msgbase/squish/squish_message_base.h"
#include "squish_fixture.h"
#include "testutil/fault_injection.h"

namespace tolkar::test {
namespace {

SqFixtureMessage Message(uint32_t n) {
  SqFixtureMessage m;
  m.umsgid = n;
  m.from = "Sender " + std::to_string(n);
  m.control = SqControlInfo({"MSGID: 2:5020/9 0000000" + std::to_string(n)});
  m.body = "Body of message " + std::to_string(n) + "\r";
  return m;
}

SquishFixture Messages(uint32_t count) {
  SquishFixture fx;
  for (uint32_t n = 1; n <= count; ++n) fx.AddMessage(Message(n));
  fx.Finish();
  return fx;
}

void PutLe32(SqBytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

constexpr size_t kNextAt = 4;  // next_frame, prev_frame and frame_type in a frame header
constexpr size_t kPrevAt = 8;
constexpr size_t kTypeAt = 24;

// A base of three messages with the bytes of `more` further frames behind
// its end_frame (the frames of a base of 3 + more messages, linked to each
// other), under a base header, a tail frame and an index that know only the
// three.
struct Leftover {
  SqBytes data;
  SqBytes index;
  SquishFixture three;
  SquishFixture all;
};

Leftover Behind(uint32_t more) {
  Leftover l;
  l.three = Messages(3);
  l.all = Messages(3 + more);
  l.data = l.all.DataBytes();
  const SqBytes three = l.three.DataBytes();
  std::copy(three.begin(), three.begin() + 256, l.data.begin());
  const size_t tail = l.three.frames[2].offset;
  std::copy(three.begin() + tail, three.begin() + tail + 28, l.data.begin() + tail);
  l.index = l.three.IndexBytes();
  return l;
}

using SquishRepair = SquishTest;

TEST_F(SquishRepair, WhatNoStoppedRunOfThisProgramLeavesIsNotRepaired) {
  struct Case {
    const char* name;
    std::function<void(Leftover&)> shape;
  } cases[] = {
      {"a frame behind end_frame linked back to another frame",
       [](Leftover& l) {
         l.data = Behind(1).data;
         PutLe32(l.data, l.all.frames[3].offset + kPrevAt, l.all.frames[0].offset);
       }},
      {"two frames behind end_frame", [](Leftover& l) { l = Behind(2); }},
      {"a free frame behind end_frame",
       [](Leftover& l) {
         PutLe32(l.data, l.all.frames[3].offset + kTypeAt, 1);
         PutLe32(l.data, l.all.frames[3].offset + kPrevAt, 0);
       }},
      {"the tail links to a frame that does not link back",
       [](Leftover& l) {
         PutLe32(l.data, l.all.frames[2].offset + kNextAt, l.all.frames[3].offset);
         PutLe32(l.data, l.all.frames[3].offset + kPrevAt, l.all.frames[1].offset);
       }},
      {"the tail links into the middle of a frame",
       [](Leftover& l) {
         l.data.resize(l.all.frames[3].offset);
         PutLe32(l.data, l.all.frames[2].offset + kNextAt, l.all.frames[1].offset + 40);
       }},
      {"end_frame short of the last frame by less than a frame header",
       [](Leftover& l) {
         l.data.resize(l.all.frames[3].offset);
         PutLe32(l.data, 120, l.all.frames[3].offset - 10);
       }},
      {"end_frame inside the last frame",
       [](Leftover& l) {
         l.data.resize(l.all.frames[3].offset);
         PutLe32(l.data, 120, l.all.frames[2].offset + 40);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Sub("B");
    Leftover l = Behind(1);
    c.shape(l);
    WriteFileBytes(path + ".SQD", l.data);
    WriteFileBytes(path + ".SQI", l.index);
    {
      SquishMessageBase base;
      ASSERT_TRUE(base.Open(path));
      EXPECT_EQ(base.OpenRepair().adopted, 0u);
      EXPECT_FALSE(base.OpenRepair().unlinked);
      EXPECT_FALSE(base.OpenRepair().cut);
      for (int32_t n = 1; n <= 3; ++n) {
        base.SeekFrom(n);
        EXPECT_TRUE(base.OpenMessage()) << n;
      }
      base.CloseMessage();
      base.Close();
      EXPECT_EQ(base.Status, 0);
    }
    EXPECT_TRUE(ReadFileBytes(path + ".SQD") == l.data);
    EXPECT_TRUE(ReadFileBytes(path + ".SQI") == l.index);
    // A new message goes behind all of it; only the old tail's link to it
    // changes.
    ASSERT_NO_FATAL_FAILURE(StoreNewMessage(path, "new"));
    const SquishImage img = SquishImage::Load(path);
    ASSERT_EQ(img.index.size(), 4u);
    EXPECT_EQ(img.index[3].ofs, l.data.size());
    SqBytes want = l.data;
    PutLe32(want, l.all.frames[2].offset + kNextAt, static_cast<uint32_t>(l.data.size()));
    EXPECT_TRUE(std::equal(want.begin() + 256, want.end(), img.data.begin() + 256));
  }
}

// Another program deleted message 4 (its record is blank now); a run of
// this program then stored message 5 over that record and was stopped
// before its base header: the next Open makes it the tail and counts it.
TEST_F(SquishRepair, AStoppedStoreOverABlankRecordIsCounted) {
  SquishFixture fx = Messages(4);
  fx.DeleteAsPeer(4);
  ASSERT_EQ(fx.header.uid, 5u);
  SquishFixture five = Messages(5);
  SqBytes data = fx.DataBytes();
  const uint32_t reply_at = static_cast<uint32_t>(data.size());
  ASSERT_EQ(reply_at, five.frames[4].offset);
  const SqBytes five_data = five.DataBytes();
  data.insert(data.end(), five_data.begin() + reply_at, five_data.end());
  // Linked behind message 3, the tail since the delete.
  PutLe32(data, reply_at + kPrevAt, fx.frames[2].offset);
  PutLe32(data, fx.frames[2].offset + kNextAt, reply_at);
  SqFixtureMessage reply = Message(5);
  fx.index[3] = SqIndexRecord{reply_at, 5, SqHash(reply.to)};
  WriteFileBytes(Base() + ".SQD", data);
  WriteFileBytes(Base() + ".SQI", fx.IndexBytes());
  {
    SquishMessageBase base;
    ASSERT_TRUE(base.Open(Base()));
    EXPECT_EQ(base.OpenRepair().adopted, 1u);
    EXPECT_EQ(base.Status, 0);
    EXPECT_EQ(base.MessageCount(), 4);
    ASSERT_TRUE(base.StartNewMessage());
    EXPECT_EQ(base.CurrentNumber(), 6);
    base.CloseMessage();
  }
  const SquishImage img = SquishImage::Load(Base());
  EXPECT_EQ(img.header.num_msg, 4u);
  EXPECT_EQ(img.header.high_msg, 4u);
  EXPECT_EQ(img.header.last_frame, reply_at);
  EXPECT_EQ(img.header.end_frame, data.size());
  EXPECT_EQ(img.header.uid, 7u);  // 6 was given out, never stored
  EXPECT_EQ(img.Listed().size(), 4u);
  EXPECT_EQ(CheckSquishStructure(img), "");
}

// An index that cannot be read whole at open: nothing is repaired and
// nothing written, the base says so in Status, and a new record goes
// behind every record.
TEST_F(SquishRepair, AnIndexThatCannotBeReadIsNotRepairedFrom) {
  Leftover l = Behind(1);
  WriteFileBytes(Base() + ".SQD", l.data);
  WriteFileBytes(Base() + ".SQI", l.index);
  {
    FaultInjector faults(kOpRead);
    SquishMessageBase base;
    faults.FailAt(2, Fault::kIoError);  // the header is the first read, the index the second
    ASSERT_TRUE(base.Open(Base()));
    EXPECT_TRUE(faults.Fired());
    EXPECT_EQ(base.Status, SquishNoteIndexDisagrees);
    EXPECT_FALSE(base.OpenRepair().cut);
    base.Close();
  }
  EXPECT_TRUE(ReadFileBytes(Base() + ".SQD") == l.data);
  EXPECT_TRUE(ReadFileBytes(Base() + ".SQI") == l.index);
}

}  // namespace
}  // namespace tolkar::test
