/*
 * Writes small files into a temporary directory and reads them back through TextFile to pin down
 * where lines end, where reading stops and what a failed open reports. ReadLines takes a file from
 * Open to its last line, and the table tests compare the list it returns. The tests of AtEnd,
 * Close and LastError drive a TextFile directly, since they look at its state between calls.
 */
#include "support/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::TempDir;
using test::WriteFileText;

// A failed open is recorded as a test failure and gives an empty list. After the last line the end
// must hold: AtEnd is true and one more ReadLine still returns false.
std::vector<std::string> ReadLines(const std::string& path) {
  TextFile f;
  std::vector<std::string> lines;
  if (!f.Open(path)) {
    ADD_FAILURE() << "cannot open " << path;
    return lines;
  }
  std::string line;
  while (f.ReadLine(line)) lines.push_back(line);
  EXPECT_TRUE(f.AtEnd());
  EXPECT_FALSE(f.ReadLine(line));
  return lines;
}

using Lines = std::vector<std::string>;

// CR LF is one line end, but in "a\n\rb" the LF ends "a" and the CR then ends an empty line.
TEST(TextFileTest, LineEndsAndStops) {
  struct Case {
    const char* what;
    std::string content;
    Lines want;
  } cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"CR", "one\rtwo\r", {"one", "two"}},
      {"LF", "one\ntwo\n", {"one", "two"}},
      {"mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"empty lines", "\r\n\r\nx\r\n", {"", "", "x"}},
      {"last line without end", "one\r\ntwo", {"one", "two"}},
      {"empty file", "", {}},
      {"Ctrl-Z stops", "one\r\n\x1Atwo\r\n", {"one"}},
      {"Ctrl-Z ends the line it is in", "one\r\ntw\x1Ao\r\n", {"one", "tw"}},
      {"Ctrl-Z first", "\x1A", {}},
      {"NUL is a byte of the line", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteFileText(dir.Sub("t.txt"), c.content);
    EXPECT_EQ(ReadLines(dir.Sub("t.txt")), c.want) << c.what;
  }
}

// Of the 300 bytes 255 are kept and the other 45 dropped up to the line end. The line of exactly
// 255 loses nothing and leaves no empty line behind it.
TEST(TextFileTest, LongLinesAreCutAndTheRestSkipped) {
  TempDir dir;
  WriteFileText(dir.Sub("t.txt"), std::string(300, 'a') + "\r\n" + std::string(255, 'b') + "\nc");
  EXPECT_EQ(ReadLines(dir.Sub("t.txt")), (Lines{std::string(255, 'a'), std::string(255, 'b'), "c"}));
}

TEST(TextFileTest, AtEndBeforeTheFirstRead) {
  TempDir dir;
  WriteFileText(dir.Sub("e.txt"), "");
  // The literal is split because "a" and "f" are hex digits and would otherwise be read as part of
  // the \x escape.
  WriteFileText(dir.Sub("z.txt"), "\x1A" "after");
  WriteFileText(dir.Sub("x.txt"), "x");
  TextFile f;
  ASSERT_TRUE(f.Open(dir.Sub("e.txt")));
  EXPECT_TRUE(f.AtEnd());
  // Open is called again without Close, so it must replace the earlier file and its end state.
  ASSERT_TRUE(f.Open(dir.Sub("z.txt")));
  EXPECT_TRUE(f.AtEnd());
  ASSERT_TRUE(f.Open(dir.Sub("x.txt")));
  EXPECT_FALSE(f.AtEnd());
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_TRUE(f.AtEnd());
}

TEST(TextFileTest, OpenFindsNamesWithoutRegardToCaseAndKeepsErrno) {
  TempDir dir;
  WriteFileText(dir.Sub("tolkar.cfg"), "@base Mc:\\mail\r\n");
  EXPECT_EQ(ReadLines(dir.Sub("TOLKAR.CFG")), Lines{"@base Mc:\\mail"});
  // A backslash is accepted as a directory separator too.
  EXPECT_EQ(ReadLines(dir.path() + "\\Tolkar.Cfg"), Lines{"@base Mc:\\mail"});

  TextFile f;
  EXPECT_FALSE(f.Open(dir.Sub("missing.cfg")));
  EXPECT_EQ(f.LastError(), ENOENT);
  EXPECT_FALSE(f.IsOpen());
  mkdir(dir.Sub("sub").c_str(), 0755);
  EXPECT_FALSE(f.Open(dir.Sub("sub")));
  EXPECT_EQ(f.LastError(), EISDIR);
}

}  // namespace
}  // namespace tolkar
