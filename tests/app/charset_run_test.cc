// Whole runs on a *.MSG area whose names are 8-bit text: configurations in
// the area's set and in UTF-8, with and without "@charset", and originals
// that declare another set. The bytes are those of the published code
// pages (CP866 "Робот" 90 AE A1 AE E2, LATIN-1 "é" E9) and of UTF-8.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "msg_layout.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

// "Робот", "Иван Петров", "Привет" in CP866 and in UTF-8.
const std::string kRobot866 = "\x90\xAE\xA1\xAE\xE2";
const std::string kRobotUtf8 = "\xD0\xA0\xD0\xBE\xD0\xB1\xD0\xBE\xD1\x82";
const std::string kIvan866 = "\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2";
const std::string kIvanUtf8 =
    "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2";
const std::string kPrivet866 = "\x8F\xE0\xA8\xA2\xA5\xE2";
const std::string kPrivetUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
// CHRS lines.
const std::string kChrsCp866 = std::string(1, '\x01') + "CHRS: CP866 2";
const std::string kChrsLatin1 = std::string(1, '\x01') + "CHRS: LATIN-1 2";
const std::string kChrsUtf8 = std::string(1, '\x01') + "CHRS: UTF-8 4";

struct CharsetCase {
  const char* name;
  std::string config;  // after "@base Fmail" and "@from"
  std::string from;    // the question's sender
  std::string to;      // its addressee
  std::string text;    // its text after the MSGID line
  bool answered;
  std::string reply_to;    // the reply's addressee
  std::string reply_line;  // the first line of its template part
  std::string chrs;        // its CHRS line, "" for none
  std::string warning;     // on standard error, "" for none
};

const CharsetCase kCases[] = {
    {"Cp866ConfigurationOnACp866Area",
     "@charset CP866\r\n@to " + kRobot866 + "\r\n" + kPrivet866 + ", @firstname!\r\n", kIvan866,
     kRobot866, "Hi\r", true, kIvan866, kPrivet866 + ", \x88\xA2\xA0\xAD!", kChrsCp866, ""},
    {"Utf8ConfigurationOnACp866Area",
     "@charset CP866\r\n@to " + kRobotUtf8 + "\r\n" + kPrivetUtf8 + ", @firstname!\r\n", kIvan866,
     kRobot866, "Hi\r", true, kIvan866, kPrivet866 + ", \x88\xA2\xA0\xAD!", kChrsCp866, ""},
    {"Utf8ConfigurationOnALatin1Area",
     "@charset LATIN-1\r\n@to Jos\xC3\xA9\r\nOl\xC3\xA1, @firstname! 5 \xE2\x82\xAC\r\n",
     "Ren\xE9 Dupont", "Jos\xE9", "Salut\r", true, "Ren\xE9 Dupont", "Ol\xE1, Ren\xE9! 5 ?",
     kChrsLatin1, ""},
    {"Utf8OriginalInACp866Area", "@charset CP866\r\n@to Robot\r\n@quote\r\n", kIvanUtf8, "Robot",
     kChrsUtf8 + "\r" + kPrivetUtf8 + " caf\xC3\xA9\r", true, kIvan866,
     " \x88\x8F> " + kPrivet866 + " caf?", kChrsCp866, ""},
    {"Utf8ConfigurationWithoutCharsetMatchesNoCp866Name",
     "; a comment\r\n@to " + kRobotUtf8 + "\r\nHello\r\n", kIvan866, kRobot866, "Hi\r", false, "",
     "", "",
     "answer.cfg:5: warning: the configuration is UTF-8 and has no @charset line: its names and "
     "patterns do not match names written in an 8-bit character set, and replies carry its "
     "UTF-8 text without a CHRS line\n"},
    {"UnknownCharset", "@charset KLINGON\r\n@to Robot\r\nHello\r\n", "John Smith", "Robot", "Hi\r",
     true, "John Smith", "Hello", "",
     "answer.cfg:4: warning: \"KLINGON\" is no character set known here: replies carry no CHRS "
     "line and nothing is converted\n"},
};

void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class CharsetRunTest : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(CharsetRunTest, AnswersInTheAreasCharacterSet) {
  const CharsetCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Sub("mail").c_str(), 0755), 0);
  WriteFileText(dir.Sub("answer.cfg"),
                "@base Fmail\r\n@from 2:5020/1,Robot\r\n@subj Re\r\n" + c.config);
  MsgFile question;
  question.from = c.from;
  question.to = c.to;
  question.subject = "Question";
  question.text = "\x01MSGID: 2:5020/2 0badcafe\r" + c.text;
  WriteMsgFile(dir.Sub("mail/1.msg"), question);

  const RunResult r = RunTolkarBinary({"answer.cfg"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, c.warning);
  if (!c.answered) {
    EXPECT_EQ(r.out, kBanner + "There is no messages to answer on.\r\n" + kFarewell);
    EXPECT_EQ(ListDir(dir.Sub("mail")), std::vector<std::string>{"1.msg"});
    return;
  }
  ASSERT_EQ(ListDir(dir.Sub("mail")), (std::vector<std::string>{"1.msg", "2.msg"})) << r.out;
  const MsgFile reply = ReadMsgFile(dir.Sub("mail/2.msg"));
  EXPECT_EQ(reply.to, c.reply_to);
  const std::vector<std::string> lines = MsgLines(reply.text);
  // MSGID, REPLY, PID, TZUTC, the CHRS line when there is one, the template.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[3].substr(0, 8), "\x01TZUTC: ");
  std::size_t first = 4;
  if (!c.chrs.empty()) {
    EXPECT_EQ(lines[first], c.chrs);
    ++first;
  }
  EXPECT_EQ(lines[first], c.reply_line);
  std::size_t chrs_lines = 0;
  for (const std::string& line : lines)
    chrs_lines += line.rfind(
                      "\x01"
                      "CHRS",
                      0) == 0
                      ? 1
                      : 0;
  EXPECT_EQ(chrs_lines, c.chrs.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Areas, CharsetRunTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolkar::test
