// The shared operations of MessageBase: navigation over message numbers,
// line access to the text, the type flags, the run-time error of the
// operations left to the formats, and a base without text.

#include "msgbase/message_base.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "msgbase/text_fixture.h"
#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// Navigation

// A base that knows only which numbers exist.
class NumberedBase : public MessageBase {
 public:
  explicit NumberedBase(std::set<int32_t> numbers) : numbers_(std::move(numbers)) {}

  // The hook runs before the lookup, so a number it inserts into numbers_ already counts for the
  // answer to this very call.
  bool MessageExists(int32_t n) override {
    if (on_exists_) on_exists_(n);
    return numbers_.count(n) != 0;
  }
  // The set is ordered, so its last element is the highest number. An empty set has no last
  // element to read and gives 0.
  int32_t HighestNumber() override { return numbers_.empty() ? 0 : *numbers_.rbegin(); }

  std::set<int32_t> numbers_;
  std::function<void(int32_t)> on_exists_;
};

// Collects Current at each stop of an upward walk. The base is left where the walk ended, so a
// caller can check Current afterwards.
std::vector<int32_t> WalkUp(MessageBase& base, int32_t from) {
  std::vector<int32_t> seen;
  for (base.SeekFrom(from); base.SeekFound(); base.SeekNext()) {
    seen.push_back(base.Current);
    // The break comes after the 101st number, so an endless walk shows up as a failed comparison
    // instead of a hanging test.
    if (seen.size() > 100) break;  // a walk that never ends
  }
  return seen;
}

TEST(NavigationTest, WalksUpOverGapsAndEndsAtZero) {
  NumberedBase base({1, 2, 5});
  EXPECT_EQ(WalkUp(base, 1), (std::vector<int32_t>{1, 2, 5}));
  EXPECT_EQ(base.Current, 0);
  // Number 3 falls into the gap, so SeekFrom moves up to the next number that exists, 5.
  EXPECT_EQ(WalkUp(base, 3), (std::vector<int32_t>{5}));
}

TEST(NavigationTest, EmptyBaseAndStartAboveHighestFindNothing) {
  NumberedBase empty({});
  empty.SeekFrom(1);
  EXPECT_FALSE(empty.SeekFound());
  EXPECT_EQ(empty.Current, 0);

  NumberedBase base({1, 2, 5});
  base.SeekFrom(6);
  EXPECT_EQ(base.Current, 0);
  EXPECT_FALSE(base.SeekFound());
}

TEST(NavigationTest, WalksDownToZero) {
  NumberedBase base({1, 2, 5});
  base.SeekFrom(5);
  std::vector<int32_t> seen;
  for (; base.SeekFound(); base.SeekPrior()) seen.push_back(base.Current);
  EXPECT_EQ(seen, (std::vector<int32_t>{5, 2, 1}));
  EXPECT_EQ(base.Current, 0);
}

TEST(NavigationTest, AsksForTheHighestNumberOnEveryStep) {
  // A message added behind the current one during the walk is still found.
  NumberedBase base({1});
  // At the start 1 is the highest number; 3 appears only while the base is asked about 1. A walk
  // that kept the highest number from its start would end after 1. Repeated inserts change nothing
  // in a set.
  base.on_exists_ = [&](int32_t n) {
    if (n == 1) base.numbers_.insert(3);
  };
  EXPECT_EQ(WalkUp(base, 1), (std::vector<int32_t>{1, 3}));
}

TEST(NavigationTest, EndsOfTheNumberRangeDoNotOverflow) {
  // INT32_MAX is both present and the highest number, so there is no valid Current + 1 to try:
  // computing it would be signed overflow.
  NumberedBase base({1, INT32_MAX});
  base.SeekFrom(INT32_MAX);
  EXPECT_EQ(base.Current, INT32_MAX);
  base.SeekNext();
  EXPECT_EQ(base.Current, 0);

  // Current is set directly to the lowest value, where subtracting 1 would overflow in the same
  // way. The downward step has to end at 0 here too.
  base.Current = INT32_MIN;
  base.SeekPrior();
  EXPECT_EQ(base.Current, 0);
}

// ---------------------------------------------------------------------------
// Reading and writing lines

struct ReadCase {
  const char* name;
  // A std::string rather than a C string, because some of the texts hold NUL bytes.
  std::string text;
  std::vector<std::string> lines;
};
// GoogleTest finds this overload by the type's namespace and prints the case name instead of the
// raw contents of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadLineTest : public TextBaseTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadLineTest, GivesTheLinesThenTheEnd) {
  const ReadCase& c = GetParam();
  Load(c.text);
  std::vector<std::string> lines;
  while (!base_->TextEnd() && lines.size() <= c.lines.size()) lines.push_back(base_->ReadLine());
  EXPECT_EQ(lines, c.lines);
  EXPECT_TRUE(base_->TextEnd());
  // The position must reach the full size, so the dropped tail of an over-long line counts as read
  // as well.
  EXPECT_EQ(base_->TextPos(), static_cast<int32_t>(c.text.size()));
  // At the end a further read gives the empty line.
  EXPECT_EQ(base_->ReadLine(), "");
}

// ReadLine keeps at most 255 characters of a line. A line ends at a CR, with a directly following
// LF swallowed, or at a NUL, after which an LF stays text. Thus "\r\r\n\r" is three empty lines:
// CR, CR LF, CR. The literals with a NUL need the s suffix; without it the string would stop at
// that byte.
const ReadCase kReadCases[] = {
    {"CrLfAndCr", "A\r\nB\r", {"A", "B"}},
    {"LoneLfIsNoLineEnd", "A\nB", {"A\nB"}},
    {"NulEndsALine", "A\0B\r"s, {"A", "B"}},
    {"LfAfterNulIsKept", "A\0\nB"s, {"A", "\nB"}},
    {"LastLineWithoutCr", "A\rB", {"A", "B"}},
    {"EmptyLines", "\r\r\n\r", {"", "", ""}},
    {"OverLongLineIsCutAndTheRestDropped",
     std::string(300, 'x') + "\rNext\r",
     {std::string(255, 'x'), "Next"}},
    {"LineOverSeveralBlocks", std::string(2500, 'y') + "\r\nZ", {std::string(255, 'y'), "Z"}},
    // The CR is the last byte of the first 1024-byte block, its LF the first
    // of the next: the LF still belongs to the line end.
    {"CrLfAcrossABlockBoundary", std::string(1023, 'q') + "\r\nB\r", {std::string(255, 'q'), "B"}},
    {"CrAtABlockBoundaryWithoutLf", std::string(1023, 'q') + "\rB\r", {std::string(255, 'q'), "B"}},
};

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Texts, ReadLineTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The raw read has no cut at 255 characters: all 3000 come back, provided kEditLineBuffer has room
// for them and the NUL. The change from a to b in the middle would reveal blocks joined in the
// wrong order.
TEST_F(TextBaseTest, ReadLineRawJoinsBlocksOfALongLine) {
  const std::string longline = std::string(1500, 'a') + std::string(1500, 'b');
  Load(longline + "\rtail\r");
  std::vector<char> buf(kEditLineBuffer);
  base_->ReadLineRaw(buf.data(), kEditLineBuffer);
  EXPECT_EQ(std::string(buf.data()), longline);
  base_->ReadLineRaw(buf.data(), kEditLineBuffer);
  EXPECT_EQ(std::string(buf.data()), "tail");
}

TEST_F(TextBaseTest, ReadLineRawStaysInsideTheCallersBuffer) {
  Load("ABCDEFG\rH\r");
  // One byte larger than the size passed below, so the last '#' shows any write beyond the limit.
  // With size 4 the read gives three characters and the NUL, and DEFG is dropped with the rest of
  // its line.
  char small[5];
  std::memset(small, '#', sizeof small);
  base_->ReadLineRaw(small, 4);
  EXPECT_STREQ(small, "ABC");
  EXPECT_EQ(small[4], '#');
  // Room for the NUL only: the line is read and dropped.
  base_->ReadLineRaw(small, 1);
  EXPECT_STREQ(small, "");
  EXPECT_TRUE(base_->TextEnd());
}

// The *.MSG format reads the control lines of a message file over the file
// itself: the same rules hold over a disk file.
TEST(DiskTextTest, ReadsLinesOfAFileItDoesNotOwn) {
  InstallFileHooks();
  TempDir dir;
  // The 1023 characters put the CR at offset 1023, the last byte of a 1024-byte block, and its LF
  // at the start of the next one. An LF left unread would stand in front of the \x01 of the
  // control line.
  const std::string body = std::string(1023, 'q') + "\r\n\x01PID: x\r\nlast";
  WriteFileText(dir.Sub("1.msg"), body);
  std::unique_ptr<FileObject> file = OpenFileHook(dir.Sub("1.msg"), DiskFile::kReadOnly);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->Status, 0);
  {
    // The base gets a plain pointer while the unique_ptr keeps ownership. The block ends the base
    // first, so the checks after it see the file as the destructor left it.
    MessageBase over(file.get());
    EXPECT_EQ(over.ReadLine(), std::string(255, 'q'));
    std::string line;
    EXPECT_TRUE(over.FindLine("\x01PID:", line));
    // FindLine leaves the position behind the line it found, so the next read gives the line that
    // follows.
    EXPECT_EQ(over.ReadLine(), "last");
    EXPECT_TRUE(over.TextEnd());
  }
  // The file outlives the base made over it.
  EXPECT_EQ(file->GetSize(), static_cast<int32_t>(body.size()));
  EXPECT_EQ(file->Status, 0);
}

TEST_F(TextBaseTest, WriteLineWritesTheLineAndOneCrAtThePosition) {
  base_->WriteLine("");
  EXPECT_EQ(Contents(), "\r");

  Load("xxxxxx");
  base_->TextSeek(1);
  // Writing replaces bytes and inserts none: a, b and the CR take offsets 1 to 3, the size stays 6
  // and the position becomes 4. At position 6, the end, the same kind of write makes the text
  // longer.
  base_->WriteLine("ab");
  EXPECT_EQ(Contents(), "xab\rxx");
  EXPECT_EQ(base_->TextPos(), 4);
  base_->TextSeek(6);
  base_->WriteLineRaw("end");
  EXPECT_EQ(Contents(), "xab\rxxend\r");
}

TEST_F(TextBaseTest, TextOperationsWorkOnTheTextObject) {
  Load("hello world");
  EXPECT_EQ(base_->GetText(), text_.get());
  EXPECT_EQ(base_->TextSize(), 11);
  base_->TextSeek(6);
  char five[5];
  base_->TextRead(five, 5);
  // TextRead delivers bare bytes without a closing NUL, so the string is built with an explicit
  // length.
  EXPECT_EQ(std::string(five, 5), "world");
  EXPECT_TRUE(base_->TextEnd());
  // Truncating at 5 leaves "hello" with the position at its end, which is where the "!" then goes.
  base_->TextSeek(5);
  base_->TextTruncate();
  base_->TextWrite("!", 1);
  EXPECT_EQ(Contents(), "hello!");
  // A position past the end counts as the end.
  base_->TextSeek(100);
  EXPECT_TRUE(base_->TextEnd());
  EXPECT_EQ(base_->ReadLine(), "");
}

// ---------------------------------------------------------------------------
// Type flags

TEST(TypeFlagTest, MailTypeSetsExactlyOneKindOrClearsAll) {
  struct Case {
    uint8_t kind;
    uint32_t flags;
  };
  // Kinds 0, 1 and 2 each select one flag; 7 matches none of them and leaves all three clear.
  const Case cases[] = {{0, TypeNetmail}, {1, TypeEchomail}, {2, TypeLocal}, {7, 0}};
  for (const Case& c : cases) {
    MessageBase base;
    // All three kind flags start set, so a call that only added its own flag would fail. Bit 0x100
    // lies outside the mask 7 used below.
    base.TypeFlags = TypeNetmail | TypeEchomail | TypeLocal | 0x100;
    base.SetMailType(c.kind);
    EXPECT_EQ(base.TypeFlags & 7u, c.flags) << "kind " << int(c.kind);
    EXPECT_TRUE(base.HasTypeFlag(0x100)) << "other bits are left alone";
  }
}

TEST(TypeFlagTest, HasTypeFlagNeedsEveryBitOfTheMask) {
  MessageBase base;
  EXPECT_EQ(base.TypeFlags, 0u);
  base.SetMailType(0);
  EXPECT_TRUE(base.HasTypeFlag(TypeNetmail));
  EXPECT_FALSE(base.HasTypeFlag(TypeEchomail));
  // One matching bit is not enough: netmail is set, but local is missing from the flags.
  EXPECT_FALSE(base.HasTypeFlag(TypeNetmail | TypeLocal));
  base.SetTypeFlag(TypeLocal, true);
  EXPECT_TRUE(base.HasTypeFlag(TypeNetmail | TypeLocal));
  base.SetTypeFlag(TypeNetmail, false);
  EXPECT_EQ(base.TypeFlags, TypeLocal);
}

// ---------------------------------------------------------------------------
// Operations left to the formats

struct FormatSlot {
  const char* name;
  std::function<void(MessageBase&)> call;
};
void PrintTo(const FormatSlot& c, std::ostream* os) { *os << c.name; }

class FormatSlotDeathTest : public ::testing::TestWithParam<FormatSlot> {};

TEST_P(FormatSlotDeathTest, StopsWithRunTimeError217) {
  // In this style the child process starts the test program anew and runs this test up to the
  // EXPECT_EXIT, so the setup below happens in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  InstallFileHooks();
  // The base has a text here, so a missing text cannot be the reason for the stop.
  auto text = NewMemoryFileHook(kTextSizeHint);
  MessageBase base(text.get());
  // The message goes to standard output; the matcher reads standard error.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        GetParam().call(base);
      },
      ::testing::ExitedWithCode(217), "Runtime error 217");
}

// Each entry calls one operation on a plain MessageBase. StampDates belongs here because it works
// through the date setters, which a format has to supply. If a call returned normally, its test
// would fail.
const FormatSlot kFormatSlots[] = {
    {"Open", [](MessageBase& b) { b.Open("x"); }},
    {"CurrentNumber", [](MessageBase& b) { b.CurrentNumber(); }},
    {"CloseMessage", [](MessageBase& b) { b.CloseMessage(); }},
    {"SetDateArrived", [](MessageBase& b) { b.SetDateArrived(MsgDateTime{}); }},
    {"StampDates", [](MessageBase& b) { b.StampDates(); }},
};

INSTANTIATE_TEST_SUITE_P(Slots, FormatSlotDeathTest, ::testing::ValuesIn(kFormatSlots),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Dates and owned texts through a small format

class StubFormat : public MessageBase {
 public:
  // On failure any earlier text is released too, so the caller never goes on writing into the
  // previous message. On success SetText takes over the new memory file in place of the old one,
  // and StampDates calls back into the two setters below.
  bool StartNewMessage() override {
    if (fail_start_) {
      ReleaseText();
      return false;
    }
    SetText(NewMemoryFileHook(kTextSizeHint));
    StampDates();
    return true;
  }
  bool CloseMessage() override {
    // Has to be read before ReleaseText, or the result would be false every time.
    const bool had = HasText();
    ReleaseText();
    return had;
  }
  void SetDateWritten(const MsgDateTime& t) override { calls_.push_back({"written", t}); }
  void SetDateArrived(const MsgDateTime& t) override { calls_.push_back({"arrived", t}); }

  bool fail_start_ = false;
  // Keeps the setter calls in the order they arrive, which lets a test check the order as well as
  // the values.
  std::vector<std::pair<std::string, MsgDateTime>> calls_;
};

TEST_F(TextBaseTest, StampDatesSetsWrittenThenArrivedToOneReading) {
  // The clock must be in place before StartNewMessage, which takes the time. If the clock moves
  // between readings, two separate readings would make the stamps differ.
  UseSteppingClock();
  StubFormat base;
  ASSERT_TRUE(base.StartNewMessage());
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(base.calls_.size(), 2u);
  EXPECT_EQ(base.calls_[0].first, "written");
  EXPECT_EQ(base.calls_[1].first, "arrived");
  EXPECT_EQ(base.calls_[0].second, base.calls_[1].second);
  EXPECT_EQ(base.calls_[0].second.Day, 7);
  EXPECT_EQ(base.calls_[0].second.Hundredths, 50);
}

TEST_F(TextBaseTest, AnOwnedTextIsReplacedAndReleased) {
  StubFormat base;
  ASSERT_TRUE(base.StartNewMessage());
  base.WriteLine("first");
  // Started without closing the first message: the size of 0 below shows that "first" went away
  // with the old text.
  ASSERT_TRUE(base.StartNewMessage());  // a new, empty text
  EXPECT_EQ(base.TextSize(), 0);
  EXPECT_NE(base.GetText(), nullptr);
  EXPECT_TRUE(base.CloseMessage());
  EXPECT_EQ(base.GetText(), nullptr);
  // The first close already released the text, so the second has nothing to close and reports
  // false.
  EXPECT_FALSE(base.CloseMessage());
}

// A failed StartNewMessage leaves no text: composing a reply on it does
// nothing and does not crash.
TEST_F(TextBaseTest, WithoutTextTheTextOperationsDoNothing) {
  UseSteppingClock();
  StubFormat base;
  base.fail_start_ = true;
  EXPECT_FALSE(base.StartNewMessage());
  base.SetMailType(0);

  base.SetOrigAddress(Addr(2, 5020, 1, 3), true);
  base.SetDestAddress(Addr(1, 2, 3, 4));
  base.SetAddresses(Addr(2, 5020, 1), Addr(1, 2, 3), false);
  base.WriteLine("body");
  base.WriteLineRaw("body");
  base.InsertKludge("\x01PID: x");
  base.ReplaceLine("\x01MSGID:", "\x01MSGID: 1:1/1 12345678");
  base.DeleteLine("\x01MSGID:");
  base.WriteOriginLine(Addr(2, 5020, 1), "origin");
  base.TextWrite("abc", 3);
  base.TextSeek(10);
  base.TextTruncate();

  EXPECT_EQ(base.GetText(), nullptr);
  EXPECT_TRUE(base.TextEnd());
  EXPECT_EQ(base.TextPos(), 0);
  EXPECT_EQ(base.TextSize(), 0);
  EXPECT_EQ(base.KludgeEndPos(), 0);
  EXPECT_EQ(base.ReadLine(), "");

  // The word and its NUL fill all 8 bytes. Without a text TextRead still has to clear the whole
  // buffer, so the comparison covers every byte by count.
  char buf[8] = "garbage";
  base.TextRead(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\0'));
  // The buffer is filled again because the read above zeroed it; otherwise the empty result of
  // ReadLineRaw would prove nothing.
  std::strcpy(buf, "garbage");
  base.ReadLineRaw(buf, sizeof buf);
  EXPECT_STREQ(buf, "");

  // The old value shows that a failed search empties the output string, even when the prefix
  // searched for is empty.
  std::string line = "stale";
  EXPECT_FALSE(base.FindLine("", line));
  EXPECT_EQ(line, "");

  // Unlike FindLine, the address getters leave their arguments as they were when there is no text,
  // so a caller keeps the values it put in beforehand.
  FidoAddress orig = Addr(9, 9, 9, 9), dest = Addr(8, 8, 8, 8);
  base.GetOrigAddress(orig);
  base.GetDestAddress(dest);
  base.GetAddresses(orig, dest);
  EXPECT_EQ(orig, Addr(9, 9, 9, 9));
  EXPECT_EQ(dest, Addr(8, 8, 8, 8));
}

}  // namespace
}  // namespace tolkar::test
