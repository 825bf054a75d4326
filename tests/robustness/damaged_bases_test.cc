// A corpus of damaged bases, each run through the built program: truncated
// and empty files, lengths and offsets past the end of their files, loops
// in Squish chains, a JAM index entry pointing into the middle of a header,
// directories where files should be. A damaged message gives the failure
// line "Unable to open message N, rc=#..." and exit code 1; a base that
// cannot be opened gives "Unable to open base ..., rc=#..." and exit code
// 253; every message that is intact is still answered, and the replies
// read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "robustness/robustness_fixture.h"
#include "support/text.h"
#include "testutil/jam_reader.h"

namespace tolkar::test {
namespace {

namespace fs = std::filesystem;

// The messages of the starting bases that a run answers. Of the other two,
// Mary Jones writes to All and Peter Pan's message has no MSGID (it is
// marked but not answered). In JAM and Squish they are messages 1 to 5 in
// the order John, Mary, Peter, Anna, Ivan; in the *.MSG area 2 to 6.
const std::string kJohn = "John Smith";
const std::string kAnna = "Anna Long";
const std::string kIvan = "Ivan Petrov";
const std::set<std::string> kAll = {kJohn, kAnna, kIvan};
const std::set<std::string> kNobody = {};

// ----------------------------------------------------- byte surgery

void PatchLe32(const std::string& path, uint32_t at, uint32_t value) {
  Bytes b = ReadFileBytes(path);
  ASSERT_LE(at + 4, b.size()) << path;
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
  WriteFileBytes(path, b);
}

void CutFile(const std::string& path, uintmax_t size) { fs::resize_file(path, size); }

void TurnIntoDirectory(const std::string& path) {
  fs::remove(path);
  fs::create_directory(path);
}

// A file of the base, found without regard to case (crashmail writes lower
// case names, the Squish fixture upper case ones).
std::string BaseFile(const BaseLocation& where, const std::string& ext) {
  const std::string wanted = where.path + "." + ext;
  std::optional<std::string> found = FindNoCase(wanted);
  return found ? *found : wanted;
}

std::string MsgFile(const BaseLocation& where, int n) {
  return where.path + "/" + std::to_string(n) + ".msg";
}

// JAM records as the tests' own reader finds them.
constexpr uint32_t kJamSubfieldLen = 8;
constexpr uint32_t kJamTxtOffset = 60;
constexpr uint32_t kJamTxtLen = 64;
constexpr uint32_t kJamHeaderSize = 76;

JamMsgHeaderRec JamHeader(const BaseLocation& where, int n) {
  JamArea area;
  std::string why;
  EXPECT_TRUE(area.Load(where.path, &why)) << why;
  JamMsgHeaderRec h;
  EXPECT_TRUE(area.HeaderAt(area.index.at(static_cast<std::size_t>(n - 1)).hdr_offset, h, &why))
      << why;
  return h;
}

// Where the DatLen of the last subfield of message n stands.
uint32_t JamLastSubfieldLength(const BaseLocation& where, int n) {
  const JamMsgHeaderRec h = JamHeader(where, n);
  uint32_t at = h.offset + kJamHeaderSize;
  for (std::size_t i = 0; i + 1 < h.subfields.size(); ++i) at += 8 + h.subfields[i].dat_len;
  return at + 4;
}

// --------------------------------------------------------- the cases

struct DamageCase {
  const char* name;
  BaseFormat format;
  // Squish bases are damaged in the fixture before it is written, the
  // others (and Squish too, where a file is cut or replaced) on disk.
  std::function<void(SquishFixture&)> damage_fixture;
  std::function<void(const BaseLocation&)> damage;
  int exit_code;
  // Text the output must hold; "@" stands for the base specifier.
  std::vector<std::string> lines;
  std::set<std::string> answered;
  std::vector<uint32_t> free_frames = {};  // Squish: free frames to add
};

std::string Fail(int n, uint32_t rc) {
  return "Unable to open message " + HexLong(static_cast<uint32_t>(n)) + ", rc=#" + HexLong(rc) +
         "\r\n";
}

std::string BaseFail(uint32_t rc) { return "Unable to open base @, rc=#" + HexLong(rc); }

// A message that cannot be opened makes the run end with exit code 1.
constexpr int kDamaged = kExitNotAllAnswered;

const char kNothing[] = "There is no messages to answer on.\r\n";

using BL = BaseLocation;
using SF = SquishFixture;

std::vector<DamageCase> Cases() {
  std::vector<DamageCase> c;
  const auto jam = BaseFormat::kJam;
  const auto sq = BaseFormat::kSquish;
  const auto msg = BaseFormat::kMsg;

  // ---------------------------------------------------------------- JAM
  c.push_back({"JamIndexEntryPastTheEndOfTheHeaderFile", jam, nullptr,
               [](const BL& w) { PatchLe32(BaseFile(w, "jdx"), 0 * 8 + 4, 0x00100000); }, kDamaged,
               {Fail(1, 0x2007)}, {kAnna, kIvan}});
  c.push_back({"JamIndexEntryWithANegativeOffset", jam, nullptr,
               [](const BL& w) { PatchLe32(BaseFile(w, "jdx"), 3 * 8 + 4, 0x80000000); }, kDamaged,
               {Fail(4, 0x2007)}, {kJohn, kIvan}});
  c.push_back({"JamIndexEntryIntoTheMiddleOfAHeader", jam, nullptr,
               [](const BL& w) {
                 // Eight bytes in, the text offset is read from the header's
                 // PasswordCRC, 0xFFFFFFFF: no text can lie there.
                 PatchLe32(BaseFile(w, "jdx"), 4, JamHeader(w, 1).offset + 8);
               },
               kDamaged, {Fail(1, 0x2008)}, {kAnna, kIvan}});
  c.push_back({"JamTextOffsetPastTheEndOfTheTextFile", jam, nullptr,
               [](const BL& w) {
                 PatchLe32(BaseFile(w, "jhr"), JamHeader(w, 4).offset + kJamTxtOffset, 0x7FFF0000);
               },
               kDamaged, {Fail(4, 0x2008)}, {kJohn, kIvan}});
  c.push_back({"JamTextLengthPastTheEndOfTheTextFile", jam, nullptr,
               [](const BL& w) {
                 PatchLe32(BaseFile(w, "jhr"), JamHeader(w, 1).offset + kJamTxtLen, 0x7FFFFFFF);
               },
               kDamaged, {Fail(1, 0x2008)}, {kAnna, kIvan}});
  c.push_back({"JamSubfieldLengthPastTheEndOfTheLastHeader", jam, nullptr,
               [](const BL& w) {
                 PatchLe32(BaseFile(w, "jhr"), JamHeader(w, 5).offset + kJamSubfieldLen,
                           0x7FFFFFFF);
               },
               0, {}, kAll});
  c.push_back({"JamSubfieldDataPastTheEndOfTheLastHeader", jam, nullptr,
               [](const BL& w) {
                 PatchLe32(BaseFile(w, "jhr"), JamLastSubfieldLength(w, 5), 0x7FFFFFF0);
               },
               0, {}, kAll});
  c.push_back({"JamTextFileCutBeforeTheLastText", jam, nullptr,
               [](const BL& w) {
                 // Anna's long text ends just there.
                 CutFile(BaseFile(w, "jdt"), JamHeader(w, 5).txt_offset);
               },
               kDamaged, {Fail(5, 0x2008)}, {kJohn, kAnna}});
  c.push_back({"JamTextFileCutInTheMiddleOfTheLongText", jam, nullptr,
               [](const BL& w) {
                 const JamMsgHeaderRec h = JamHeader(w, 4);
                 CutFile(BaseFile(w, "jdt"), h.txt_offset + h.txt_len / 2);
               },
               kDamaged, {Fail(4, 0x2008), Fail(5, 0x2008)}, {kJohn}});
  c.push_back({"JamHeaderFileCutInTheMiddleOfTheLastHeader", jam, nullptr,
               [](const BL& w) { CutFile(BaseFile(w, "jhr"), JamHeader(w, 5).offset + 30); },
               kDamaged, {Fail(5, 0x2007)}, {kJohn, kAnna}});
  c.push_back({"JamEmptyIndexFile", jam, nullptr,
               [](const BL& w) { CutFile(BaseFile(w, "jdx"), 0); }, 0, {kNothing}, kNobody});
  c.push_back({"JamIndexFileWithAPartialRecord", jam, nullptr,
               [](const BL& w) { CutFile(BaseFile(w, "jdx"), 4 * 8 + 3); }, 0, {},
               {kJohn, kAnna}});
  c.push_back({"JamEmptyTextFile", jam, nullptr,
               [](const BL& w) { CutFile(BaseFile(w, "jdt"), 0); }, kDamaged,
               {Fail(1, 0x2008), Fail(2, 0x2008), Fail(3, 0x2008), Fail(4, 0x2008), Fail(5, 0x2008),
                kNothing},
               kNobody});
  c.push_back({"JamEmptyHeaderFile", jam, nullptr,
               [](const BL& w) { CutFile(BaseFile(w, "jhr"), 0); }, kExitNoBase,
               {BaseFail(0x2003)}, kNobody});
  c.push_back({"JamHeaderFileCutInsideTheBaseHeader", jam, nullptr,
               [](const BL& w) { CutFile(BaseFile(w, "jhr"), 1000); }, kExitNoBase,
               {BaseFail(0x2003)}, kNobody});
  c.push_back({"JamHeaderFileIsADirectory", jam, nullptr,
               [](const BL& w) { TurnIntoDirectory(BaseFile(w, "jhr")); }, kExitNoBase,
               {BaseFail(0x2003)}, kNobody});
  c.push_back({"JamTextFileIsADirectory", jam, nullptr,
               [](const BL& w) { TurnIntoDirectory(BaseFile(w, "jdt")); }, kExitNoBase,
               {BaseFail(0x2005)}, kNobody});
  c.push_back({"JamLastReadFileIsADirectory", jam, nullptr,
               [](const BL& w) { TurnIntoDirectory(BaseFile(w, "jlr")); }, kExitNoBase,
               {BaseFail(0x200F)}, kNobody});
  // The index is made anew from the headers, every message at its number.
  c.push_back({"JamWithoutIndexFileIsAnswered",
               jam,
               nullptr,
               [](const BL& w) { fs::remove(BaseFile(w, "jdx")); },
               0,
               {},
               kAll});
  c.push_back({"JamWithoutLastReadFileIsAnswered", jam, nullptr,
               [](const BL& w) { fs::remove(BaseFile(w, "jlr")); }, 0, {}, kAll});

  // ------------------------------------------------------------- Squish
  c.push_back({"SquishFrameWithAWrongId", sq, [](SF& f) { f.frames[0].header.id = 0x12345678; },
               nullptr, kDamaged, {Fail(1, 0x3007)}, {kAnna, kIvan}});
  c.push_back({"SquishIndexPointingAtAFreeFrame", sq,
               [](SF& f) { f.index[3].ofs = f.frames[5].offset; }, nullptr, kDamaged,
               {Fail(4, 0x3007)}, {kJohn, kIvan}, {64}});
  c.push_back({"SquishIndexPointingPastTheEndOfTheDataFile", sq,
               [](SF& f) { f.index[0].ofs = 0x00FF0000; }, nullptr, kDamaged, {Fail(1, 0x3008)},
               {kAnna, kIvan}});
  c.push_back({"SquishIndexPointingIntoTheBaseHeader", sq, [](SF& f) { f.index[4].ofs = 0; },
               nullptr, kDamaged, {Fail(5, 0x3008)}, {kJohn, kAnna}});
  c.push_back({"SquishIndexPointingIntoTheMiddleOfAFrame", sq,
               [](SF& f) { f.index[0].ofs = f.frames[0].offset + 40; }, nullptr, kDamaged,
               {Fail(1, 0x3007)}, {kAnna, kIvan}});
  c.push_back({"SquishControlLengthPastTheFrame", sq,
               [](SF& f) { f.frames[3].header.clen = 60000; }, nullptr, kDamaged, {Fail(4, 0x3007)},
               {kJohn, kIvan}});
  c.push_back({"SquishMessageLengthPastTheFrame", sq,
               [](SF& f) { f.frames[0].header.msg_length = 0x7FFFFFF0; }, nullptr, kDamaged,
               {Fail(1, 0x3007)}, {kAnna, kIvan}});
  c.push_back({"SquishFrameLengthPastTheEndOfTheDataFile", sq,
               [](SF& f) {
                 f.frames[4].header.frame_length = 0x00FFFFFF;
                 f.frames[4].header.msg_length = 0x00FFFFF0;
               },
               nullptr, kDamaged, {Fail(5, 0x3007)}, {kJohn, kAnna}});
  c.push_back({"SquishFrameRunningIntoTheNextFrame", sq,
               [](SF& f) {
                 // Anna's frame claims Ivan's frame as well.
                 f.frames[3].header.frame_length += 28 + f.frames[4].header.frame_length;
               },
               nullptr, kDamaged, {Fail(4, 0x3007)}, {kJohn, kIvan}});
  c.push_back({"SquishDataFileCutInTheMiddleOfTheLastFrame", sq, nullptr,
               [](const BL& w) {
                 const SquishImage img = SquishImage::Load(w.path);
                 CutFile(BaseFile(w, "SQD"), img.index[4].ofs + 100);
               },
               kDamaged, {Fail(5, 0x3007)}, {kJohn, kAnna}});
  c.push_back({"SquishDataFileCutInTheLastFrameWhileAnEarlierMessageMoves", sq,
               [](SF& f) {
                 // Bytes in front of John's first control line load as a line
                 // of their own: a store of his whole message would be a
                 // little longer and move it to the end of the data file,
                 // behind the cut. His mark writes only the attribute word,
                 // so he stays in his frame; the replies go behind the cut.
                 SqBytes& area = f.frames[0].area;
                 area.insert(area.begin() + 238, static_cast<uint8_t>('X'));
                 f.frames[0].header.clen += 1;
                 f.frames[0].header.msg_length += 1;
                 f.frames[0].header.frame_length += 1;
                 f.Finish();  // the frames behind it move up by one byte
               },
               [](const BL& w) {
                 const SquishImage img = SquishImage::Load(w.path);
                 CutFile(BaseFile(w, "SQD"), img.index[4].ofs + 100);
               },
               kDamaged, {Fail(5, 0x3007)}, {kJohn, kAnna}});
  c.push_back({"SquishDataFileCutInsideTheBaseHeader", sq, nullptr,
               [](const BL& w) { CutFile(BaseFile(w, "SQD"), 100); }, kExitNoBase,
               {BaseFail(0x3002)}, kNobody});
  c.push_back({"SquishEmptyDataFile", sq, nullptr,
               [](const BL& w) { CutFile(BaseFile(w, "SQD"), 0); }, kExitNoBase,
               {BaseFail(0x3002)}, kNobody});
  c.push_back({"SquishEmptyIndexFile", sq, nullptr,
               [](const BL& w) { CutFile(BaseFile(w, "SQI"), 0); }, 0, {kNothing}, kNobody});
  c.push_back({"SquishIndexFileWithAPartialRecord", sq, nullptr,
               [](const BL& w) { CutFile(BaseFile(w, "SQI"), 4 * 12 + 5); }, 0, {},
               {kJohn, kAnna}});
  c.push_back({"SquishMessageChainInALoop", sq,
               [](SF& f) {
                 f.frames[4].header.next_frame = f.frames[0].offset;
                 f.frames[0].header.prev_frame = f.frames[4].offset;
               },
               nullptr, 0, {}, kAll});
  c.push_back({"SquishFreeChainInALoop", sq,
               [](SF& f) {
                 // Two free frames, too small for any reply, that point at
                 // each other both ways, and a third that points at itself.
                 f.frames[5].header.next_frame = f.frames[6].offset;
                 f.frames[6].header.next_frame = f.frames[5].offset;
                 f.frames[5].header.prev_frame = f.frames[6].offset;
                 f.frames[7].header.next_frame = f.frames[7].offset;
                 f.frames[7].header.prev_frame = f.frames[7].offset;
               },
               nullptr, 0, {}, kAll, {16, 16, 16}});
  c.push_back({"SquishFreeChainPointingOutsideTheDataFile", sq,
               [](SF& f) {
                 f.header.free_frame = 0x00F00000;
                 f.header.last_free_frame = 0x00F00000;
               },
               nullptr, 0, {}, kAll});
  c.push_back({"SquishChainsPointingIntoMessageFrames", sq,
               [](SF& f) {
                 // Heads and tails that name message bytes instead of frames:
                 // nothing may be written over them.
                 f.header.last_frame = f.frames[1].offset + 50;
                 f.header.free_frame = f.frames[3].offset + 28;
                 f.header.last_free_frame = f.frames[3].offset + 28;
               },
               nullptr, 0, {}, kAll});
  c.push_back({"SquishEndFramePointingIntoAFrame", sq,
               [](SF& f) { f.header.end_frame = f.frames[2].offset + 10; }, nullptr, 0, {}, kAll});
  c.push_back({"SquishMessagesDeletedByAnotherProgram", sq,
               [](SF& f) {
                 // Blank index records at the end, the frames in the free chain.
                 f.DeleteAsPeer(2);
                 f.DeleteAsPeer(3);
               },
               nullptr, 0, {}, kAll});
  c.push_back({"SquishBlankRecordInTheMiddleOfTheIndex", sq,
               [](SF& f) { f.index.insert(f.index.begin() + 1, kSqBlankRecord); }, nullptr, 0, {},
               kAll});
  c.push_back({"SquishDataFileIsADirectory", sq, nullptr,
               [](const BL& w) { TurnIntoDirectory(BaseFile(w, "SQD")); }, kExitNoBase,
               {BaseFail(0x3002)}, kNobody});
  c.push_back({"SquishIndexFileIsADirectory", sq, nullptr,
               [](const BL& w) { TurnIntoDirectory(BaseFile(w, "SQI")); }, kExitNoBase,
               {BaseFail(0x3003)}, kNobody});
  c.push_back({"SquishWithoutIndexFile", sq, nullptr,
               [](const BL& w) { fs::remove(BaseFile(w, "SQI")); }, kExitNoBase,
               {BaseFail(0x3001)}, kNobody});

  // -------------------------------------------------------------- *.MSG
  c.push_back({"MsgFileShorterThanItsHeader", msg, nullptr,
               [](const BL& w) { CutFile(MsgFile(w, 2), 100); }, kDamaged,
               {Fail(2, 0x1002)}, {kAnna, kIvan}});
  c.push_back({"MsgEmptyFile", msg, nullptr, [](const BL& w) { CutFile(MsgFile(w, 5), 0); },
               kDamaged, {Fail(5, 0x1002)}, {kJohn, kIvan}});
  c.push_back({"MsgFileOfAHeaderOnlyIsSelectedWithoutMsgid", msg, nullptr,
               [](const BL& w) { CutFile(MsgFile(w, 6), 190); }, 0,
               {"> encountered message from \"Ivan Petrov\" to \"robot\"\r\n"
                "? kludge MSGID is absent.\r\n"},
               {kJohn, kAnna}});
  c.push_back({"MsgFileCutInTheMiddleOfTheLongText", msg, nullptr,
               [](const BL& w) { CutFile(MsgFile(w, 5), 1500); }, 0, {}, kAll});
  c.push_back({"MsgFileIsADirectory", msg, nullptr,
               [](const BL& w) { TurnIntoDirectory(MsgFile(w, 2)); }, 0, {}, {kAnna, kIvan}});
  c.push_back({"MsgLastReadIsADirectory", msg, nullptr,
               [](const BL& w) { fs::create_directory(w.path + "/lastread"); }, 0, {}, kAll});
  c.push_back({"MsgNamesThatAreNoMessageNumbers", msg, nullptr,
               [](const BL& w) {
                 for (const char* name : {"0.msg", "40000.msg", "abc.msg", "-3.msg", "7x.msg"}) {
                   fs::copy_file(MsgFile(w, 2), w.path + "/" + name);
                 }
               },
               0, {}, kAll});
  c.push_back({"MsgBasePathIsAFile", msg, nullptr,
               [](const BL& w) {
                 fs::remove_all(w.path);
                 WriteFileText(w.path, "not a directory");
               },
               kExitNoBase, {BaseFail(0x1000)}, kNobody});
  c.push_back({"MsgBaseDirectoryMissing", msg, nullptr,
               [](const BL& w) { fs::remove_all(w.path); }, kExitNoBase, {BaseFail(0x1000)},
               kNobody});
  return c;
}

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedBaseTest : public RobustnessTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedBaseTest, ReportsTheDamageAndAnswersWhatIsIntact) {
  const DamageCase& dc = GetParam();
  TempDir dir;
  SquishFixture squish = CrashmailLikeSquish(dc.free_frames);
  if (dc.damage_fixture) dc.damage_fixture(squish);
  const BaseLocation where = PutStartingBase(dc.format, dir.path(), squish);
  if (dc.damage) dc.damage(where);
  if (HasFatalFailure()) return;
  const std::string config = WriteAnswerConfig(dir.path(), where);
  if (fs::exists(where.path) || dc.format != BaseFormat::kMsg) {
    OfferSeed(where, std::string("damaged_") + dc.name);
  }
  const BaseSnapshot before = ReadBack(where);

  const RunResult run = RunTolkarBinary({config}, dir.path());
  SCOPED_TRACE(run.out);
  ASSERT_EQ(run.exit_code, dc.exit_code) << run.err;
  EXPECT_EQ(run.err, "");
  for (std::string line : dc.lines) {
    const std::size_t at = line.find('@');
    if (at != std::string::npos) line.replace(at, 1, where.Specifier());
    EXPECT_NE(run.out.find(line), std::string::npos) << "missing: " << line;
  }
  // A base that cannot be opened ends the run at once; a message that
  // cannot be opened does not.
  if (dc.exit_code != kExitOk && dc.exit_code != kDamaged) {
    EXPECT_EQ(run.out.find("> encountered"), std::string::npos);
    return;
  }
  EXPECT_EQ(run.out.find("Unable to write message"), std::string::npos);
  EXPECT_NE(run.out.find("have a nice elk..."), std::string::npos);

  std::set<std::string> answered;
  for (const ReplyReport& r : ReplyReports(run.out)) answered.insert(r.sender);
  EXPECT_EQ(answered, dc.answered);

  // The replies read back, each to its sender, pointing at its message.
  const BaseSnapshot after = ReadBack(where);
  std::set<std::string> replied;
  for (const MessageView& m : AddedMessages(before, after)) {
    if (m.from == "Tolkar Robot" && !m.ReplyLine().empty() &&
        m.text.find("today's line: ") != std::string::npos) {
      replied.insert(m.to);
    }
  }
  EXPECT_EQ(replied, dc.answered);
  // Every message that read back before reads back after, marked or not,
  // with the same header.
  for (const auto& [n, m] : before.messages) {
    auto it = after.messages.find(n);
    ASSERT_NE(it, after.messages.end()) << "message " << n << " is lost";
    EXPECT_TRUE(it->second.SameHeaderBesidesCrash(m))
        << Describe(it->second) << "\nwas " << Describe(m);
    if (dc.answered.count(m.from) != 0) {
      EXPECT_TRUE(it->second.crash()) << "message " << n << " of " << m.from << " is not marked";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedBaseTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tolkar::test
