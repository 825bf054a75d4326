// The free chain a Squish base keeps in memory for a session: after every
// store, move, delete and mark it holds what the files' own free chain
// holds (read with the tests' layout reader), and every store takes the
// first frame of that chain, in chain order, that fits, as the files show
// it before the store. Free frames lying over each other, and a free frame
// the session itself writes over, end the chain there.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "msgbase/squish/squish_message_base.h"
#include "squish_fixture.h"
#include "testutil/byte_writer.h"

namespace tolkar::test {
namespace {

using Held = std::vector<SquishFreeChain::Frame>;

// A chain as "offset/length" lines, so that a failed check shows where two
// chains part.
std::string Render(const Held& chain) {
  std::string out;
  for (const SquishFreeChain::Frame& f : chain) {
    out += std::to_string(f.ofs) + "/" + std::to_string(f.length) + "\n";
  }
  return out;
}

SqFixtureMessage Message(uint32_t n, uint32_t slack = 0) {
  SqFixtureMessage m;
  m.from = "Sender " + std::to_string(n);
  m.to = "Sysop";
  m.control = SqControlInfo({"MSGID: 2:5020/9 " + std::to_string(10000000 + n)});
  m.body = "Body of message " + std::to_string(n) + "\r";
  m.slack = slack;
  return m;
}

// The free chain of the files: offsets and frame lengths from free_frame
// on, as the layout reader follows it.
Held FilesFreeChain(const SquishImage& img) {
  Held chain;
  for (uint32_t ofs : img.ChainFrom(img.header.free_frame)) {
    SqFrameHeader f;
    EXPECT_TRUE(img.Frame(ofs, f));
    chain.push_back(SquishFreeChain::Frame{ofs, f.frame_length});
  }
  return chain;
}

// Where a frame of msg_length bytes goes: the first frame of `chain` that
// fits, else the end of the data file.
uint32_t FirstFitOrEnd(const Held& chain, uint32_t msg_length, const SquishImage& img) {
  for (const SquishFreeChain::Frame& f : chain) {
    if (f.length >= msg_length) return f.ofs;
  }
  return static_cast<uint32_t>(img.data.size());
}

// The frame the index names for a unique number.
bool FrameOf(const SquishImage& img, uint32_t umsgid, uint32_t& ofs, SqFrameHeader& frame) {
  for (const SqIndexRecord& r : img.index) {
    if (r.umsgid == umsgid) {
      ofs = r.ofs;
      return img.Frame(ofs, frame);
    }
  }
  return false;
}

// Writes a free frame header into the data bytes of a fixture frame.
void PutFreeHeader(SquishFixture::Frame& into, uint32_t at, uint32_t next, uint32_t prev,
                   uint32_t frame_length) {
  ByteWriter w;
  w.U32(kSqFrameId).U32(next).U32(prev).U32(frame_length).U32(0).U32(0).U16(1).U16(0);
  std::copy(w.bytes().begin(), w.bytes().end(), into.area.begin() + at);
}

class SquishFreeChainTest : public SquishTest {
 protected:
  // Stores a new message with a body of `body` bytes.
  static void StoreNew(SquishMessageBase& base, std::size_t body, uint32_t& umsgid) {
    ASSERT_TRUE(base.StartNewMessage());
    umsgid = static_cast<uint32_t>(base.CurrentNumber());
    base.SetTo("Sysop");
    base.WriteLine(std::string(body, 'n'));
    ASSERT_TRUE(base.WriteMessage());
    base.CloseMessage();
  }
  static void Load(SquishMessageBase& base, uint32_t umsgid) {
    base.SeekFrom(static_cast<int32_t>(umsgid));
    ASSERT_EQ(base.CurrentNumber(), static_cast<int32_t>(umsgid));
    ASSERT_TRUE(base.OpenMessage());
  }
  // The text of every message of the base at `path` as a new session of
  // the product loads it; "<cannot load>" for one that does not.
  static std::vector<std::string> Texts(const std::string& path,
                                        const std::vector<uint32_t>& numbers) {
    std::vector<std::string> out;
    SquishMessageBase reader;
    EXPECT_TRUE(reader.Open(path));
    for (uint32_t n : numbers) {
      reader.SeekFrom(static_cast<int32_t>(n));
      const bool loaded = reader.CurrentNumber() == static_cast<int32_t>(n) && reader.OpenMessage();
      out.push_back(loaded ? TextOf(reader) : "<cannot load>");
      reader.CloseMessage();
    }
    return out;
  }
};

// A session of mixed work on a base whose free frames lie between its
// messages and are chained in an order other than the file's: new messages
// of many sizes (taking free frames from the head, the middle and the end
// of the chain, or going to the end of the file), messages that grow in
// place or move (their old frames joining the chain), deletes, marks. After
// every step the chain held is read out and compared with the files'. A
// twin of the base gets the same steps without being read out, so that its
// chain is read only as far as its stores need it; both must leave the
// same bytes. The steps are drawn with a fixed seed; mt19937's output is
// fixed by the standard and mapped onto the choices here, so the run is the
// same with every library.
TEST_F(SquishFreeChainTest, TheChainHeldIsTheFilesChainThroughASession) {
  std::mt19937 gen(0x5eedf7ee);
  auto pick = [&gen](uint32_t n) { return static_cast<uint32_t>(gen() % n); };
  static const uint32_t kFreeLengths[] = {240, 300, 520, 700, 1100, 1900, 3000, 4500};
  static const std::size_t kBodies[] = {20, 240, 450, 800, 1500, 2600, 4200, 7000};

  SquishFixture fx;
  std::vector<std::size_t> free_frames;
  for (uint32_t n = 1; n <= 24; ++n) {
    fx.AddMessage(Message(n, n % 3 == 0 ? 400 : 0));
    for (int k = 0; k < 2; ++k) free_frames.push_back(fx.AddFree(kFreeLengths[pick(8)]));
  }
  fx.Finish();
  // The free chain in a shuffled order.
  for (std::size_t i = free_frames.size(); i > 1; --i) {
    std::swap(free_frames[i - 1], free_frames[pick(static_cast<uint32_t>(i))]);
  }
  for (std::size_t k = 0; k < free_frames.size(); ++k) {
    SqFrameHeader& h = fx.frames[free_frames[k]].header;
    h.prev_frame = k == 0 ? 0 : fx.frames[free_frames[k - 1]].offset;
    h.next_frame = k + 1 == free_frames.size() ? 0 : fx.frames[free_frames[k + 1]].offset;
  }
  fx.header.free_frame = fx.frames[free_frames.front()].offset;
  fx.header.last_free_frame = fx.frames[free_frames.back()].offset;
  fx.Write(Base());
  fx.Write(Base("TWIN"));
  ASSERT_EQ(CheckSquishStructure(Base()), "");

  std::vector<uint32_t> messages;
  for (uint32_t n = 1; n <= 24; ++n) messages.push_back(n);
  // What the session did, so that the draw is known to reach each way.
  int from_the_middle = 0, to_the_end = 0, given_up = 0, reused_given_up = 0;
  std::vector<uint32_t> given_up_frames;

  SquishMessageBase base, twin;
  ASSERT_TRUE(base.Open(Base()));
  ASSERT_TRUE(twin.Open(Base("TWIN")));
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const SquishImage before = SquishImage::Load(Base());
    const Held chain = FilesFreeChain(before);
    const uint32_t what = messages.empty() ? 0 : pick(10);
    const std::size_t body = kBodies[pick(8)];
    // The message stored, and where it was before (0 for a new one).
    uint32_t umsgid = 0, old_ofs = 0;
    SqFrameHeader old_frame;
    const bool deleted = what == 8;
    if (what >= 6) {
      umsgid = messages[pick(static_cast<uint32_t>(messages.size()))];
      ASSERT_TRUE(FrameOf(before, umsgid, old_ofs, old_frame));
    }
    for (SquishMessageBase* b : {&base, &twin}) {
      if (what < 6) {
        ASSERT_NO_FATAL_FAILURE(StoreNew(*b, body, umsgid));
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(Load(*b, umsgid));
      if (what < 8) {
        b->TextSeek(b->TextSize());
        b->WriteLine(std::string(body / 2, 'g'));
        ASSERT_TRUE(b->WriteMessage());
      } else if (deleted) {
        ASSERT_TRUE(b->DeleteMessage());
      } else {
        b->SetAttribute(AttrCrash, true);
        ASSERT_TRUE(b->WriteMessage());
      }
      b->CloseMessage();
    }
    if (what < 6) messages.push_back(umsgid);
    if (deleted) messages.erase(std::find(messages.begin(), messages.end(), umsgid));

    const SquishImage after = SquishImage::Load(Base());
    ASSERT_EQ(CheckSquishStructure(after), "");
    const uint32_t file_end = static_cast<uint32_t>(before.data.size());
    uint32_t ofs = 0;
    SqFrameHeader frame;
    if (!deleted) {
      ASSERT_TRUE(FrameOf(after, umsgid, ofs, frame));
    }
    // In place when it fits its frame; otherwise first fit in the chain as
    // the files held it before, or the end of the file.
    const bool stays = deleted || (old_ofs != 0 && old_frame.frame_length >= frame.msg_length);
    if (!deleted) {
      EXPECT_EQ(ofs, stays ? old_ofs : FirstFitOrEnd(chain, frame.msg_length, before));
    }
    if (!stays) {
      if (ofs == file_end) {
        ++to_the_end;
      } else if (ofs != chain.front().ofs) {
        ++from_the_middle;
      }
      if (std::count(given_up_frames.begin(), given_up_frames.end(), ofs) > 0) ++reused_given_up;
    }
    if (deleted || (!stays && old_ofs != 0)) {
      given_up_frames.push_back(old_ofs);
      ++given_up;
    }
    EXPECT_EQ(Render(base.HeldFreeChain()), Render(FilesFreeChain(after)));
    const SquishImage twin_after = SquishImage::Load(Base("TWIN"));
    ASSERT_EQ(twin_after.data, after.data);
    ASSERT_EQ(twin_after.index_bytes, after.index_bytes);
  }
  base.Close();
  twin.Close();

  EXPECT_GT(from_the_middle, 0);
  EXPECT_GT(to_the_end, 0);
  EXPECT_GT(given_up, 0);
  EXPECT_GT(reused_given_up, 0);
}

// Free frames whose frames lie over each other: the later one in the chain
// ends it. Taking both would put one message inside the frame of another;
// the first could then no longer be loaded (its frame runs into the
// second), and a writer growing it in place would overwrite the second.
TEST_F(SquishFreeChainTest, FreeFramesLyingOverEachOtherEndTheChain) {
  struct Case {
    const char* name;
    bool outer_first;  // the chain names the large frame first, else the one inside it
  } cases[] = {
      {"a frame inside the one before it", true},
      {"a frame around the one before it", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Sub("B");
    SquishFixture fx;
    fx.AddMessage(Message(1));
    const std::size_t outer = fx.AddFree(3000);
    fx.AddMessage(Message(2));
    fx.Finish();
    // A free frame of 600 bytes inside the data area of the outer one.
    const uint32_t outer_ofs = fx.frames[outer].offset;
    const uint32_t inner_at = 1500;
    const uint32_t inner_ofs = outer_ofs + 28 + inner_at;
    SqFrameHeader& o = fx.frames[outer].header;
    if (c.outer_first) {
      o.next_frame = inner_ofs;
      PutFreeHeader(fx.frames[outer], inner_at, 0, outer_ofs, 600);
      fx.header.free_frame = outer_ofs;
      fx.header.last_free_frame = inner_ofs;
    } else {
      o.prev_frame = inner_ofs;
      PutFreeHeader(fx.frames[outer], inner_at, outer_ofs, 0, 600);
      fx.header.free_frame = inner_ofs;
      fx.header.last_free_frame = outer_ofs;
    }
    fx.Write(path);
    const uint32_t end = fx.header.end_frame;

    std::vector<uint32_t> replies;
    {
      SquishMessageBase base;
      ASSERT_TRUE(base.Open(path));
      for (int k = 0; k < 2; ++k) {
        uint32_t n = 0;
        ASSERT_NO_FATAL_FAILURE(StoreNew(base, 300, n));
        replies.push_back(n);
      }
      EXPECT_EQ(Render(base.HeldFreeChain()), "");
    }
    const SquishImage img = SquishImage::Load(path);
    uint32_t first = 0, second = 0;
    SqFrameHeader f;
    ASSERT_TRUE(FrameOf(img, replies[0], first, f));
    ASSERT_TRUE(FrameOf(img, replies[1], second, f));
    EXPECT_EQ(first, c.outer_first ? outer_ofs : inner_ofs);
    EXPECT_EQ(second, end);
    SquishMessageBase reader;
    ASSERT_TRUE(reader.Open(path));
    for (uint32_t n : {1u, 2u, replies[0], replies[1]}) {
      reader.SeekFrom(static_cast<int32_t>(n));
      EXPECT_TRUE(reader.OpenMessage()) << n;
      reader.CloseMessage();
    }
  }
}

// A damaged base whose free frame lies in the unused part of a message's
// frame: once the session has grown that message in place over the free
// frame's header, the free frame is no longer handed out, so the next new
// message does not overwrite the grown text.
TEST_F(SquishFreeChainTest, AFreeFrameTheSessionWroteOverIsNotHandedOut) {
  SquishFixture fx;
  const std::size_t host = fx.AddMessage(Message(1, 3000));
  fx.AddMessage(Message(2));
  fx.Finish();
  const uint32_t content = fx.frames[host].header.msg_length;
  const uint32_t free_ofs = fx.frames[host].offset + 28 + content + 500;
  PutFreeHeader(fx.frames[host], content + 500, 0, 0, 1000);
  fx.header.free_frame = free_ofs;
  fx.header.last_free_frame = free_ofs;
  fx.Write(Base());

  SquishMessageBase base;
  ASSERT_TRUE(base.Open(Base()));
  // A message too long for the free frame reads the chain.
  uint32_t long_one = 0;
  ASSERT_NO_FATAL_FAILURE(StoreNew(base, 2000, long_one));
  ASSERT_EQ(Render(base.HeldFreeChain()), std::to_string(free_ofs) + "/1000\n");
  // Message 1 grows within its frame, over the free frame's header.
  ASSERT_NO_FATAL_FAILURE(Load(base, 1));
  base.TextSeek(base.TextSize());
  base.WriteLine(std::string(1200, 'g'));
  ASSERT_TRUE(base.WriteMessage());
  const std::string grown = TextOf(base);
  base.CloseMessage();
  EXPECT_EQ(Render(base.HeldFreeChain()), "");
  uint32_t short_one = 0;
  ASSERT_NO_FATAL_FAILURE(StoreNew(base, 200, short_one));
  base.Close();

  const SquishImage img = SquishImage::Load(Base());
  uint32_t ofs = 0;
  SqFrameHeader f;
  ASSERT_TRUE(FrameOf(img, short_one, ofs, f));
  EXPECT_NE(ofs, free_ofs);
  const std::vector<std::string> texts = Texts(Base(), {1, long_one, short_one});
  EXPECT_EQ(texts[0], grown);
  EXPECT_EQ(texts[1], std::string(2000, 'n') + "\r");
  EXPECT_EQ(texts[2], std::string(200, 'n') + "\r");
}

// A damaged free chain ends where the damage starts, also while the session
// takes the frames in front of it: the first reply takes B, the second
// would fit only D, behind the damage. Where taking B relinks the chain
// soundly (A to D, and D back to A), D is taken; where D stays out of reach,
// the second reply goes to the end of the file.
TEST_F(SquishFreeChainTest, ADamagedChainEndsWhereTheDamageStarts) {
  // Frames: messages 1 to 4 with the free frames A, B and D between them,
  // chained A, B, D.
  enum { kMsg1, kA, kMsg2, kB, kMsg3, kD, kMsg4 };
  struct Case {
    const char* name;
    std::function<void(SquishFixture&)> damage;
    bool second_in_d;
  } cases[] = {
      {"D does not link back to B", [](SquishFixture& f) { f.frames[kD].header.prev_frame = 0; },
       true},
      {"B links out of the file",
       [](SquishFixture& f) { f.frames[kB].header.next_frame = 0x00F00000; }, false},
      {"B links into a message frame",
       [](SquishFixture& f) { f.frames[kB].header.next_frame = f.frames[kMsg3].offset; }, false},
      {"B links into the middle of D",
       [](SquishFixture& f) { f.frames[kB].header.next_frame = f.frames[kD].offset + 40; }, false},
      {"D runs into the message behind it",
       [](SquishFixture& f) { f.frames[kD].header.frame_length += 100; }, false},
      {"D links back to the first frame",
       [](SquishFixture& f) { f.frames[kD].header.next_frame = f.frames[kA].offset; }, true},
      {"D links to B again",
       [](SquishFixture& f) { f.frames[kD].header.next_frame = f.frames[kB].offset; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Sub("B");
    SquishFixture fx;
    fx.AddMessage(Message(1));
    fx.AddFree(300);
    fx.AddMessage(Message(2));
    fx.AddFree(3000);
    fx.AddMessage(Message(3));
    fx.AddFree(3000);
    fx.AddMessage(Message(4));
    fx.Finish();
    c.damage(fx);
    fx.Write(path);
    const SquishImage before = SquishImage::Load(path);

    uint32_t first = 0, second = 0;
    {
      SquishMessageBase base;
      ASSERT_TRUE(base.Open(path));
      ASSERT_NO_FATAL_FAILURE(StoreNew(base, 1000, first));
      ASSERT_NO_FATAL_FAILURE(StoreNew(base, 1000, second));
    }
    const SquishImage img = SquishImage::Load(path);
    uint32_t first_ofs = 0, second_ofs = 0;
    SqFrameHeader f;
    ASSERT_TRUE(FrameOf(img, first, first_ofs, f));
    ASSERT_TRUE(FrameOf(img, second, second_ofs, f));
    EXPECT_EQ(first_ofs, fx.frames[kB].offset);
    EXPECT_EQ(second_ofs,
              c.second_in_d ? fx.frames[kD].offset : static_cast<uint32_t>(before.data.size()));
    const std::vector<std::string> texts = Texts(path, {1, 2, 3, 4, first, second});
    for (uint32_t n = 1; n <= 4; ++n) {
      EXPECT_EQ(texts[n - 1], "\x01MSGID: 2:5020/9 " + std::to_string(10000000 + n) +
                                  "\rBody of message " + std::to_string(n) + "\r");
    }
    EXPECT_EQ(texts[4], std::string(1000, 'n') + "\r");
    EXPECT_EQ(texts[5], std::string(1000, 'n') + "\r");
  }
}

}  // namespace
}  // namespace tolkar::test
