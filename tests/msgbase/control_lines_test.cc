// The control-line operations shared by every format: finding, replacing,
// deleting and inserting lines, the end of the control-line block, the
// address lines and the origin line. Texts write the byte 0x01 as "^".

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "msgbase/text_fixture.h"

namespace tolkar::test {
namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------------------
// FindLine

struct FindCase {
  // Becomes the suffix of the test's name, so it must be unique among the rows and hold only
  // letters, digits or underscores.
  const char* name;
  std::string text;
  std::string prefix;
  bool found;
  std::string line;   // what FindLine hands back, found or not
  int32_t start = 0;  // FoundStart and FoundEnd when found
  int32_t end = 0;
};
// GoogleTest finds this overload by the argument's type and prints the row's name in a failure
// instead of a dump of its bytes.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test beside the one that TextBaseTest already has.
class FindLineTest : public TextBaseTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindLineTest, MatchesTheFirstLineWithThePrefixByteForByte) {
  const FindCase& c = GetParam();
  Load(K(c.text));
  // A value no row expects, so the check below proves that FindLine overwrites line even when
  // nothing matches. Over an empty text it comes back empty; otherwise a miss leaves the last line
  // read in it.
  std::string line = "stale";
  EXPECT_EQ(base_->FindLine(K(c.prefix), line), c.found);
  EXPECT_EQ(line, K(c.line));
  if (c.found) {
    EXPECT_EQ(base_->FoundStart, c.start);
    EXPECT_EQ(base_->FoundEnd, c.end);
    // A match leaves the position just past the line and its line end, ready to read the next
    // line; a miss has read through to the end of the text.
    EXPECT_EQ(base_->TextPos(), c.end);
  } else {
    EXPECT_TRUE(base_->TextEnd());
  }
}

// The offsets count from zero and the end includes the line end. In the first row "intro" and its
// CR fill 0 to 5, so the match starts at 6; its 16 characters reach 22, and CR LF makes the end
// 24. The long line is handed back cut to 254 characters, yet its end is 301: the 300 letters and
// the CR. Code that needs the true length has to use the offsets, not the returned string.
const FindCase kFindCases[] = {
    {"FirstMatchWinsBodyLinesIncluded", "intro\r^MSGID: 1:2/3 aa\r\n^MSGID: 4:5/6 bb\r",
     "^MSGID:", true, "^MSGID: 1:2/3 aa", 6, 24},
    {"NoColonAndLowerCaseDoNotMatch", "^MSGID 1:2/3 aa\r^msgid: 1:2/3 aa\rlast\r", "^MSGID:", false,
     "last"},
    {"LineShorterThanPrefix", "^MSG\r", "^MSGID:", false, "^MSG"},
    {"EmptyPrefixMatchesTheFirstLine", "one\rtwo\r", "", true, "one", 0, 4},
    {"EmptyText", "", "^MSGID:", false, ""},
    {"LastLineWithoutLineEnd", "a\r^PID: x", "^PID", true, "^PID: x", 2, 9},
    {"LongLineIsHandedBackCut", std::string(300, 'a') + "\r", "aaa", true, std::string(254, 'a'), 0,
     301},
};

INSTANTIATE_TEST_SUITE_P(Texts, FindLineTest, ::testing::ValuesIn(kFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// KludgeEndPos

TEST_F(TextBaseTest, KludgeEndPosIsWhereTheControlLineBlockEnds) {
  struct Case {
    std::string text;
    int32_t end;
  };
  const Case cases[] = {
      {"", 0},
      {"body\rmore\r", 10},      // no control line: the end
      {"intro\r^A\rbody\r", 9},  // lines before the block are passed over
      {"^A\r^B\r", 6},           // control lines only: the end
      {"^A\r\n^B\r\nbody", 8},
      {"^A\rbody\r^B\r", 3},  // the first block ends at the body
      {"^A\r\rbody\r", 3},    // an empty line ends the block
      {"^" + std::string(20000, 'k') + "\rbody\r", 20002},
  };
  for (const Case& c : cases) {
    Load(K(c.text));
    EXPECT_EQ(base_->KludgeEndPos(), c.end) << c.text.substr(0, 40);
  }
}

// ---------------------------------------------------------------------------
// Editing

enum class Op { Replace, Delete, Insert };

// Delete rows leave line empty and Insert rows leave prefix empty, as those calls take only the
// other one.
struct EditCase {
  const char* name;
  std::string text;
  Op op;
  std::string prefix;
  std::string line;
  std::string expected;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditTest : public TextBaseTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditTest, ChangesOnlyTheLineAndLeavesThePositionAtTheEnd) {
  const EditCase& c = GetParam();
  Load(K(c.text));
  switch (c.op) {
    case Op::Replace:
      base_->ReplaceLine(K(c.prefix), K(c.line));
      break;
    case Op::Delete:
      base_->DeleteLine(K(c.prefix));
      break;
    case Op::Insert:
      base_->InsertKludge(K(c.line));
      break;
  }
  EXPECT_EQ(Contents(), K(c.expected));
  // Holds even when a delete found nothing, so a caller that goes on writing after an edit appends
  // to the text.
  EXPECT_EQ(base_->TextPos(), base_->TextSize());
}

// About 89 thousand bytes (88890), so an edit near the start has to shift a long rest. The
// numbered lines make a lost, doubled or swapped piece show up in the comparison. This string and
// the next must stay above kEditCases, which copies them while the globals are initialised in
// order of definition.
const std::string kBigBody = [] {
  std::string s;
  for (int i = 0; i < 9000; ++i) s += "line " + std::to_string(i) + "\r";
  return s;
}();
// 20008 characters, far more than the 254 that FindLine hands back. The replace row expects all of
// it gone, so the old line has to be removed by its offsets.
const std::string kHugeKludge = "^MSGID: " + std::string(20000, 'z');

// A replaced line always ends in a lone CR, whatever it ended in before: "^A 11111" with CR LF
// shrinks from 10 bytes to 5, while the other lines keep their ends. A missing prefix turns
// Replace into an insert at the end of the block, or of the text if there is no block. When the
// new line lands at the end of the text, a CR goes in first unless the text is empty or already
// ends in CR, CR LF or NUL. A lone LF does not count as a line end there.
const EditCase kEditCases[] = {
    {"ReplaceWithLonger", "^A 1\r^B 2\rbody\r", Op::Replace, "^A", "^A longer value",
     "^A longer value\r^B 2\rbody\r"},
    {"ReplaceWithShorterTurnsCrLfIntoCr", "^A 11111\r\n^B\rbody\r\n", Op::Replace, "^A", "^A 2",
     "^A 2\r^B\rbody\r\n"},
    {"ReplaceLastLineWithoutLineEnd", "body\r^X old", Op::Replace, "^X", "^X new",
     "body\r^X new\r"},
    {"ReplaceMissingInsertsAtBlockEnd", "^B 2\rbody\r", Op::Replace, "^A", "^A 9",
     "^B 2\r^A 9\rbody\r"},
    {"ReplaceMissingWithoutControlLinesAppends", "body\r", Op::Replace, "^A", "^A 9",
     "body\r^A 9\r"},
    {"ReplaceKeepsALongRest", "^MSGID: 1:1/1 1\r" + kBigBody, Op::Replace,
     "^MSGID:", "^MSGID: 2:2/2 2", "^MSGID: 2:2/2 2\r" + kBigBody},
    {"ReplaceAWholeOverLongLine", kHugeKludge + "\rbody\r", Op::Replace,
     "^MSGID:", "^MSGID: 1:1/1 1", "^MSGID: 1:1/1 1\rbody\r"},
    {"DeleteMiddle", "^A 1\r^B 2\rbody\r", Op::Delete, "^B", "", "^A 1\rbody\r"},
    {"DeleteFirstOfTwo", "^A 1\r^A 2\r", Op::Delete, "^A", "", "^A 2\r"},
    {"DeleteLastWithoutLineEnd", "^A\rbody\r^B", Op::Delete, "^B", "", "^A\rbody\r"},
    {"DeleteMissingChangesNothing", "^A\rbody\r", Op::Delete, "^B", "", "^A\rbody\r"},
    {"DeleteKeepsALongRest", "^A\r" + kBigBody, Op::Delete, "^A", "", kBigBody},
    {"InsertBeforeTheBodyAfterTheBlock", "intro\r^A\rbody\r", Op::Insert, "", "^N",
     "intro\r^A\r^N\rbody\r"},
    {"InsertAfterControlLinesOnly", "^A\r^B\r", Op::Insert, "", "^N", "^A\r^B\r^N\r"},
    {"InsertIntoEmptyText", "", Op::Insert, "", "^N", "^N\r"},
    {"InsertKeepsALongRest", "^A\r" + kBigBody, Op::Insert, "", "^N", "^A\r^N\r" + kBigBody},
    // A control line appended at the end starts on a line of its own.
    {"InsertAfterBodyLineWithoutCr", "body", Op::Insert, "", "^N", "body\r^N\r"},
    {"InsertAfterControlLineWithoutCr", "^A\r^B", Op::Insert, "", "^N", "^A\r^B\r^N\r"},
    {"InsertAfterCrLf", "body\r\n", Op::Insert, "", "^N", "body\r\n^N\r"},
    {"InsertAfterALoneLf", "body\n", Op::Insert, "", "^N", "body\n\r^N\r"},
    {"InsertIntoATextOfOneLf", "\n", Op::Insert, "", "^N", "\n\r^N\r"},
    {"InsertAfterNul", "body\0"s, Op::Insert, "", "^N", "body\0^N\r"s},
    {"ReplaceMissingAfterBodyWithoutCr", "body", Op::Replace, "^FLAGS", "^FLAGS DIR",
     "body\r^FLAGS DIR\r"},
};

INSTANTIATE_TEST_SUITE_P(Texts, EditTest, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Address lines

struct OrigCase {
  const char* name;
  std::string text;
  FidoAddress addr;
  bool fresh;
  std::string expected;
};
void PrintTo(const OrigCase& c, std::ostream* os) { *os << c.name; }

class SetOrigAddressTest : public TextBaseTest, public ::testing::WithParamInterface<OrigCase> {};

TEST_P(SetOrigAddressTest, WritesOnlyTheMsgIdOnAnEchomailBase) {
  const OrigCase& c = GetParam();
  // Fresh serials come from the clock, so it has to be fixed before SetOrigAddress for the
  // expected 36e2413f to come out.
  UseSteppingClock();
  Load(K(c.text));
  base_->SetOrigAddress(c.addr, c.fresh);
  EXPECT_EQ(Contents(), K(c.expected));
  // Without the netmail flag the destination writes nothing.
  base_->SetDestAddress(Addr(1, 234, 56, 7));
  EXPECT_EQ(Contents(), K(c.expected));
}

// With fresh false the old serial is taken over as it stands, even the one-digit "1" of the last
// row. A fresh one is still made when there is no MSGID line or the line has no serial. An
// existing line is rewritten where it is; a new one goes to the end of the control block, before
// the body.
const OrigCase kOrigCases[] = {
    {"EmptyTextGetsExactlyOneLine", "", Addr(2, 5020, 1), true, "^MSGID: 2:5020/1 36e2413f\r"},
    {"PointIsWrittenWhenNotZero", "", Addr(2, 5020, 2, 5), true, "^MSGID: 2:5020/2.5 36e2413f\r"},
    {"SerialIsKept", "^MSGID: 2:5020/1 0badcafe\rbody\r", Addr(2, 5020, 2), false,
     "^MSGID: 2:5020/2 0badcafe\rbody\r"},
    {"SerialIsRenewed", "^MSGID: 2:5020/1 0badcafe\rbody\r", Addr(2, 5020, 2), true,
     "^MSGID: 2:5020/2 36e2413f\rbody\r"},
    {"NoMsgIdToKeepGivesAFreshOne", "^PID: x\rbody\r", Addr(2, 5020, 2), false,
     "^PID: x\r^MSGID: 2:5020/2 36e2413f\rbody\r"},
    {"MsgIdWithoutSerialGetsAFreshOne", "^MSGID: 2:5020/1\r", Addr(2, 5020, 2), false,
     "^MSGID: 2:5020/2 36e2413f\r"},
    {"OnlyTheFirstMsgIdIsReplaced", "^MSGID: 1:1/1 1\r^MSGID: 1:1/1 2\r", Addr(2, 5020, 2), false,
     "^MSGID: 2:5020/2 1\r^MSGID: 1:1/1 2\r"},
};

INSTANTIATE_TEST_SUITE_P(Texts, SetOrigAddressTest, ::testing::ValuesIn(kOrigCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextBaseTest, NetmailWritesIntlFmptAndTopt) {
  UseSteppingClock();
  // Mail type 0 makes the base netmail, which is what lets the address calls write INTL, FMPT and
  // TOPT besides MSGID. It has to be set before them.
  base_->SetMailType(0);
  Load(K("^PID: x\rHello\r"));

  // INTL names the destination first and has no room for points, so point 5 goes into FMPT. The
  // destination is not known yet and stands as 0:0/0 until SetDestAddress fills it in.
  base_->SetOrigAddress(Addr(2, 5020, 2, 5), true);
  EXPECT_EQ(Contents(),
            K("^PID: x\r^MSGID: 2:5020/2.5 36e2413f\r^INTL 0:0/0 2:5020/2\r^FMPT 5\rHello\r"));

  // Only the first half of INTL changes; the origin already there is kept. TOPT is new, so it goes
  // to the end of the block, after FMPT.
  base_->SetDestAddress(Addr(1, 234, 56, 7));
  EXPECT_EQ(Contents(), K("^PID: x\r^MSGID: 2:5020/2.5 36e2413f\r^INTL 1:234/56 2:5020/2\r"
                          "^FMPT 5\r^TOPT 7\rHello\r"));

  // A node address drops the point line; the destination comes from INTL
  // and TOPT.
  base_->SetOrigAddress(Addr(2, 5020, 3), false);
  EXPECT_EQ(Contents(), K("^PID: x\r^MSGID: 2:5020/3 36e2413f\r^INTL 1:234/56 2:5020/3\r"
                          "^TOPT 7\rHello\r"));

  // Point zero removes the TOPT line; left in place, it would still send the message to point 7.
  base_->SetDestAddress(Addr(1, 234, 57));
  EXPECT_EQ(Contents(), K("^PID: x\r^MSGID: 2:5020/3 36e2413f\r^INTL 1:234/57 2:5020/3\rHello\r"));
}

TEST_F(TextBaseTest, SetAddressesWritesOriginThenDestination) {
  UseSteppingClock();
  base_->SetMailType(0);
  // Starts from an empty text and gives the same lines as the two separate calls. Writing the
  // origin first is what puts FMPT ahead of TOPT.
  base_->SetAddresses(Addr(2, 5020, 2, 5), Addr(1, 234, 56, 7), true);
  EXPECT_EQ(Contents(),
            K("^MSGID: 2:5020/2.5 36e2413f\r^INTL 1:234/56 2:5020/2\r^FMPT 5\r^TOPT 7\r"));
}

struct ScanCase {
  const char* name;
  std::string text;
  FidoAddress orig;  // expected, starting from kStart
  FidoAddress dest;
};
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

// No part is zero and no row's text uses these numbers, so a part that a getter leaves alone can
// be told from one it set to zero.
const FidoAddress kStart = Addr(9, 99, 999, 9);

class AddressScanTest : public TextBaseTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(AddressScanTest, DefaultGettersReadTheControlLines) {
  const ScanCase& c = GetParam();
  Load(K(c.text));
  FidoAddress orig = kStart, dest = kStart;
  base_->GetOrigAddress(orig);
  base_->GetDestAddress(dest);
  EXPECT_EQ(orig, c.orig);
  EXPECT_EQ(dest, c.dest);
  // Fresh copies, so that GetAddresses has to reach the same result by itself and not inherit it
  // from the single getters above.
  FidoAddress both_orig = kStart, both_dest = kStart;
  base_->GetAddresses(both_orig, both_dest);
  EXPECT_EQ(both_orig, c.orig);
  EXPECT_EQ(both_dest, c.dest);
}

// INTL sets zone, net and node but not the point, so 4:5/6 read over the start address gives
// 4:5/6.9. MSGID sets all four. In the fourth row it first makes the origin 2:5020/1.0, then INTL
// turns that into 4:5/6.0, while the destination, which MSGID does not touch, keeps its 9. A line
// counts only if it begins with the control byte, wherever in the text it stands.
const ScanCase kScanCases[] = {
    {"MsgIdGivesTheOrigin", "^MSGID: 2:5020/1.4 0badcafe\rbody\r", Addr(2, 5020, 1, 4), kStart},
    {"IntlFmptTopt", "^INTL 1:2/3 4:5/6\r^FMPT 7\r^TOPT 8\r", Addr(4, 5, 6, 7), Addr(1, 2, 3, 8)},
    {"IntlKeepsThePoint", "^INTL 1:2/3 4:5/6\r", Addr(4, 5, 6, 9), Addr(1, 2, 3, 9)},
    {"LaterLinesOverrideAlsoAfterTheBody", "^MSGID: 2:5020/1 aa\rbody\r^INTL 1:2/3 4:5/6\r",
     Addr(4, 5, 6, 0), Addr(1, 2, 3, 9)},
    {"BodyLinesDoNotCount", "body\rMSGID: 2:5020/1 aa\r INTL 1:2/3 4:5/6\r", kStart, kStart},
    {"NoAddressLinesLeaveTheAddress", "^PID: x\rbody\r", kStart, kStart},
    {"RejectedAddressWordLeavesTheAddress", "^MSGID: nowhere 1\r", kStart, kStart},
};

INSTANTIATE_TEST_SUITE_P(Texts, AddressScanTest, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Origin line

TEST_F(TextBaseTest, OriginLineIsAtMost79Characters) {
  struct Case {
    std::string text;
    FidoAddress addr;
    std::string expected;
  };
  // Neighbouring letters differ, so a cut one character too early or too late shows in the
  // comparison.
  const std::string hundred = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += static_cast<char>('A' + i % 26);
    return s;
  }();
  // The text gives way, never the address. " * Origin: " and " (2:5020/1)" take 11 characters
  // each, which leaves 79 - 22 = 57 for the text. A longer address leaves less.
  const Case cases[] = {
      {hundred, Addr(2, 5020, 1), " * Origin: " + hundred.substr(0, 57) + " (2:5020/1)"},
      {"My BBS", Addr(2, 5020, 1, 5), " * Origin: My BBS (2:5020/1.5)"},
      {"", Addr(2, 5020, 1), " * Origin:  (2:5020/1)"},
  };
  for (const Case& c : cases) {
    Load("");
    base_->WriteOriginLine(c.addr, c.text);
    EXPECT_EQ(Contents(), c.expected + "\r");
  }
  Load("");
  base_->WriteOriginLine(Addr(2, 5020, 1), hundred);
  EXPECT_EQ(Contents().size(), 80u) << "79 characters and the CR";
}

}  // namespace
}  // namespace tolkar::test
