/*
 * Checks directory searches and the lookup of names without regard to case, on real entries in a
 * temporary directory. The search tests install the file hooks, get a search object from
 * NewDirSearchHook and either step through it with FindFirst and FindNext or ask once with FindAny
 * or ListEntries. Expected results hold the spelling on disk, whatever case was asked for. The
 * ResolvePath tests use a tree of their own and no hooks. Several tests create names that differ
 * only in case, so they need a file system that keeps such names apart.
 */
#include "support/dir_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/file_hooks.h"
#include "support/path.h"
#include "testutil/temp_dir.h"

namespace tolkar {
namespace {

using test::TempDir;
using test::WriteFileText;

using Listing = std::vector<std::pair<std::string, uint32_t>>;  // name, attributes

// The tree has one entry for each rule tested: extensions in both cases, a two-digit number for
// "?", a name without a dot, a hidden name and a directory with a file of its own.
class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFileHooks();
    WriteFileText(dir_.Sub("1.msg"), "one");
    // The four bytes of this file are the Size that later tests expect.
    WriteFileText(dir_.Sub("2.MSG"), "two!");
    WriteFileText(dir_.Sub("10.msg"), "");
    WriteFileText(dir_.Sub("readme"), "r");
    WriteFileText(dir_.Sub(".hidden"), "h");
    mkdir(dir_.Sub("Sub").c_str(), 0755);
    WriteFileText(dir_.Sub("Sub/3.msg"), "3");
  }
  void TearDown() override { UninstallFileHooks(); }

  // Collects name and attributes in the order the search delivers them. Nothing is sorted here, so
  // the expected tables also fix that order as byte order: "1.msg" comes before "10.msg" because
  // "." is lower than "0". A failed FindFirst gives an empty list.
  Listing List(const std::string& pattern, uint16_t attrs) {
    Listing out;
    auto search = NewDirSearchHook();
    for (bool ok = search->FindFirst(pattern, attrs); ok; ok = search->FindNext()) {
      out.emplace_back(search->Name, search->Attr);
    }
    search->FindClose();
    return out;
  }

  // GoogleTest builds a new fixture object for each test, so links and files that one test adds
  // are not there for the next.
  TempDir dir_;
};

// A plain file carries the archive bit in each listing, even when the mask asked for is 0.
constexpr uint32_t kFile = DirSearch::kArchive;
constexpr uint32_t kDir = DirSearch::kDirectory;

TEST_F(DirSearchTest, PatternsMatchWithoutRegardToCase) {
  struct Case {
    std::string pattern;
    Listing want;
  } cases[] = {
      {"*.MSG", {{"1.msg", kFile}, {"10.msg", kFile}, {"2.MSG", kFile}}},
      {"*.msg", {{"1.msg", kFile}, {"10.msg", kFile}, {"2.MSG", kFile}}},
      {"?.MSG", {{"1.msg", kFile}, {"2.MSG", kFile}}},
      {"2.msg", {{"2.MSG", kFile}}},
      {"README", {{"readme", kFile}}},
      // "*.*" takes every name, also one without a dot; hidden ones and
      // directories need their bits.
      {"*.*", {{"1.msg", kFile}, {"10.msg", kFile}, {"2.MSG", kFile}, {"readme", kFile}}},
      {"*.xyz", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(List(dir_.Sub(c.pattern), 0), c.want) << c.pattern;
  }
}

// The mask adds kinds of entries to the plain files and does not filter those out: with kDirectory
// the files are still listed.
TEST_F(DirSearchTest, AttributeMaskSelectsSpecialEntries) {
  EXPECT_EQ(List(dir_.Sub("*.*"), DirSearch::kDirectory),
            (Listing{{".", kDir}, {"..", kDir}, {"1.msg", kFile}, {"10.msg", kFile}, {"2.MSG", kFile},
                     {"Sub", kDir}, {"readme", kFile}}));
  // "." and ".." match this pattern too, but they are directories and stay out without kDirectory.
  EXPECT_EQ(List(dir_.Sub(".*"), DirSearch::kHidden), (Listing{{".hidden", kFile | DirSearch::kHidden}}));
  EXPECT_EQ(List(dir_.Sub(".*"), 0), Listing{});
  // The seven entries of the first listing and the hidden file.
  EXPECT_EQ(List(dir_.Sub("*.*"), DirSearch::kAnyFile).size(), 8u);
}

// Unlike hidden files and directories, a read-only file needs no bit in the mask; the bit is only
// reported.
TEST_F(DirSearchTest, ReadOnlyFilesAreMarkedAndStillListed) {
  ASSERT_EQ(chmod(dir_.Sub("readme").c_str(), 0444), 0);
  EXPECT_EQ(List(dir_.Sub("readme"), 0), (Listing{{"readme", kFile | DirSearch::kReadOnly}}));
}

TEST_F(DirSearchTest, SeparatorsAndDirectoryCase) {
  EXPECT_EQ(List(dir_.path() + "\\SUB\\*.MSG", 0), (Listing{{"3.msg", kFile}}));
  EXPECT_EQ(List(dir_.Sub("sub/*.*"), 0), (Listing{{"3.msg", kFile}}));
}

// No match, a missing directory and an empty pattern after the last slash all end in a plain
// false, and the same object can start a new search after each.
TEST_F(DirSearchTest, NothingFound) {
  auto search = NewDirSearchHook();
  EXPECT_FALSE(search->FindFirst(dir_.Sub("*.jhr"), DirSearch::kAnyFile));
  EXPECT_FALSE(search->FindFirst(dir_.Sub("missing/*.*"), DirSearch::kAnyFile));
  EXPECT_FALSE(search->FindFirst(dir_.Sub("Sub/"), DirSearch::kAnyFile));
  // After the last entry the fields keep what was found last.
  ASSERT_TRUE(search->FindFirst(dir_.Sub("2.msg"), 0));
  EXPECT_FALSE(search->FindNext());
  EXPECT_EQ(search->Name, "2.MSG");
  EXPECT_EQ(search->Size, 4u);
}

// The stamp is packed from local time, so the file's time is set through mktime, and the expected
// value holds in any time zone.
TEST_F(DirSearchTest, SizeAndPackedLocalTime) {
  tm local{};
  local.tm_year = 2003 - 1900;
  local.tm_mon = 6 - 1;
  local.tm_mday = 15;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 31;
  // Lets the C library decide whether summer time applies on that date; a fixed 0 would shift the
  // hour in zones that have it in June.
  local.tm_isdst = -1;
  const time_t when = mktime(&local);
  utimbuf times{when, when};
  ASSERT_EQ(utime(dir_.Sub("2.MSG").c_str(), &times), 0);

  auto search = NewDirSearchHook();
  ASSERT_TRUE(search->FindFirst(dir_.Sub("2.msg"), 0));
  EXPECT_EQ(search->Size, 4u);
  // Date word low: 15 + 6*32 + 23*512; time word high: 31/2 + 45*32 + 13*2048.
  const uint32_t date = 15 + 6 * 32 + (2003 - 1980) * 512;
  // Seconds are kept in steps of two, so 31 is stored as 15 and would read back as 30. The whole
  // word is 15 + 1440 + 26624 = 28079.
  const uint32_t time = 31 / 2 + 45 * 32 + 13 * 2048;
  EXPECT_EQ(search->Time, date | (time << 16));
}

// FindAny answers what FindFirst would, for every kind of entry and mask.
TEST_F(DirSearchTest, FindAnyAgreesWithFindFirst) {
  // The first link has no target and is not found under any mask. The second is judged by its
  // target, so it needs kDirectory as "Sub" itself does.
  ASSERT_EQ(symlink(dir_.Sub("nowhere").c_str(), dir_.Sub("dangling.msg").c_str()), 0);
  ASSERT_EQ(symlink(dir_.Sub("Sub").c_str(), dir_.Sub("linked").c_str()), 0);
  struct Case {
    std::string pattern;
    uint16_t attrs;
    bool want;
  } cases[] = {
      {"*.MSG", 0, true},          {"2.msg", 0, true},         {"*.xyz", 0, false},
      {"dangling.msg", 0, false},  {"DANGLING.*", DirSearch::kAnyFile, false},
      {".*", 0, false},            {".*", DirSearch::kHidden, true},
      {"sub", 0, false},           {"sub", DirSearch::kDirectory, true},
      {"linked", 0, false},        {"linked", DirSearch::kDirectory, true},
      {"*.*", 0, true},            {"missing/*.*", DirSearch::kAnyFile, false},
      {"Sub/", DirSearch::kAnyFile, false}, {"SUB/*.MSG", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto search = NewDirSearchHook();
    // Both calls go to one object, so FindAny must leave nothing behind that changes the FindFirst
    // after it.
    EXPECT_EQ(search->FindAny(dir_.Sub(c.pattern), c.attrs), c.want);
    EXPECT_EQ(search->FindFirst(dir_.Sub(c.pattern), c.attrs), c.want);
  }
}

using Kind = DirSearch::EntryKind;
using Entries = std::vector<std::pair<std::string, Kind>>;

// Gathers what the search hands to the callback. The result is sorted here, so the order of
// delivery is not tested, unlike in List. Through listed a caller can tell an empty directory from
// one that could not be read.
Entries ListEntries(const std::string& dir, const std::function<bool(std::string_view)>& wanted,
                    bool* listed = nullptr) {
  Entries out;
  auto search = NewDirSearchHook();
  const bool ok = search->ListEntries(dir, wanted, [&](std::string_view name, Kind kind) {
    // The name arrives as a view that owns no characters, so a copy is kept.
    out.emplace_back(std::string(name), kind);
  });
  if (listed != nullptr) *listed = ok;
  std::sort(out.begin(), out.end());
  return out;
}

// There is no mask here: the hidden file and the directory come unasked, while "." and ".." are
// not reported.
TEST_F(DirSearchTest, ListEntriesGivesEveryEntryWithItsKind) {
  ASSERT_EQ(symlink(dir_.Sub("2.MSG").c_str(), dir_.Sub("4.msg").c_str()), 0);
  ASSERT_EQ(symlink(dir_.Sub("Sub").c_str(), dir_.Sub("5.msg").c_str()), 0);
  ASSERT_EQ(symlink(dir_.Sub("nowhere").c_str(), dir_.Sub("6.msg").c_str()), 0);
  // A named pipe stands for what is neither file nor directory.
  ASSERT_EQ(mkfifo(dir_.Sub("7.msg").c_str(), 0600), 0);
  const auto all = [](std::string_view) { return true; };
  EXPECT_EQ(ListEntries(dir_.path(), all),
            (Entries{{".hidden", Kind::kFile},
                     {"1.msg", Kind::kFile},
                     {"10.msg", Kind::kFile},
                     {"2.MSG", Kind::kFile},
                     {"4.msg", Kind::kFile},  // links are followed
                     {"5.msg", Kind::kDirectory},
                     {"6.msg", Kind::kDangling},
                     {"7.msg", Kind::kOther},
                     {"Sub", Kind::kDirectory},
                     {"readme", Kind::kFile}}));
  // Only the names the caller wants; the directory is found in any case.
  EXPECT_EQ(ListEntries(dir_.path() + "\\SUB", all), (Entries{{"3.msg", Kind::kFile}}));
  // Five characters keep "1.msg" and drop "10.msg", "readme" and "Sub". The length is tested
  // first, so n[0] is not read from an empty name.
  EXPECT_EQ(ListEntries(dir_.path(), [](std::string_view n) { return n.size() == 5 && n[0] != '.'; }),
            (Entries{{"1.msg", Kind::kFile},
                     {"2.MSG", Kind::kFile},
                     {"4.msg", Kind::kFile},
                     {"5.msg", Kind::kDirectory},
                     {"6.msg", Kind::kDangling},
                     {"7.msg", Kind::kOther}}));
  bool listed = true;
  EXPECT_EQ(ListEntries(dir_.Sub("missing"), all, &listed), Entries{});
  EXPECT_FALSE(listed);
  // A plain file given as the directory fails just as a missing one does.
  EXPECT_EQ(ListEntries(dir_.Sub("readme"), all, &listed), Entries{});
  EXPECT_FALSE(listed);
}

TEST(NormalizeSeparatorsTest, BackslashesBecomeSlashes) {
  EXPECT_EQ(NormalizeSeparators("C:\\MAIL\\area"), "C:/MAIL/area");
  EXPECT_EQ(NormalizeSeparators("a/b\\c"), "a/b/c");
}

// In CP866 the bytes E0 and 90 are the small and the capital form of one letter, and they still
// have to differ here.
TEST(EqualNoCaseTest, AsciiOnly) {
  EXPECT_TRUE(EqualNoCase("Area.JHR", "aREA.jhr"));
  EXPECT_FALSE(EqualNoCase("area", "areas"));
  EXPECT_FALSE(EqualNoCase("\xE0", "\x90"));  // no code-page folding in file names
}

// Only a sample whose letters are all of one case changes the name; digits and dots do not count,
// so "17.msg" is lower case. A mixed sample, or one without letters, leaves the name as given.
TEST(CaseLikeTest, FollowsTheSample) {
  struct Case {
    const char* sample;
    const char* name;
    const char* want;
  } cases[] = {
      {"area.jhr", "AREA.JLR", "area.jlr"}, {"17.msg", "18.MSG", "18.msg"},
      {"AREA.JHR", "area.jlr", "AREA.JLR"}, {"Area.jhr", "AREA.JLR", "AREA.JLR"},
      {"123", "Ab.MSG", "Ab.MSG"},
  };
  for (const Case& c : cases) EXPECT_EQ(CaseLike(c.sample, c.name), c.want) << c.sample;
}

class ResolvePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(dir_.Sub("Mail").c_str(), 0755);
    mkdir(dir_.Sub("Mail/fido").c_str(), 0755);
    WriteFileText(dir_.Sub("Mail/fido/area.jhr"), "");
    WriteFileText(dir_.Sub("Mail/fido/Exact.TXT"), "");
  }
  TempDir dir_;
};

// Each level found takes its spelling from the disk. From the first missing level on, the rest
// stays as asked, so "/MAIL/NEW/AREA.JHR" becomes "/Mail/NEW/AREA.JHR". The parts "." and ".." and
// a slash at the end are kept, not folded away.
TEST_F(ResolvePathTest, LevelByLevel) {
  const std::string base = dir_.path();
  struct Case {
    std::string asked, want;
  } cases[] = {
      {base + "/Mail/fido/area.jhr", base + "/Mail/fido/area.jhr"},
      {base + "/MAIL/FIDO/AREA.JHR", base + "/Mail/fido/area.jhr"},
      {base + "\\mail\\Fido\\Area.Jhr", base + "/Mail/fido/area.jhr"},
      {base + "/mail/fido/Exact.TXT", base + "/Mail/fido/Exact.TXT"},
      // Missing levels stay as written below the ones that were found.
      {base + "/MAIL/FIDO/AREA.JDX", base + "/Mail/fido/AREA.JDX"},
      {base + "/MAIL/NEW/AREA.JHR", base + "/Mail/NEW/AREA.JHR"},
      {base + "/mail/fido/", base + "/Mail/fido/"},
      {base + "/mail/./fido/../fido/AREA.JHR", base + "/Mail/./fido/../fido/area.jhr"},
      // A last level without letters has one spelling; the levels above it
      // are still found, whether it exists or not.
      {base + "/MAIL/FIDO/17.$$$", base + "/Mail/fido/17.$$$"},
      {base + "/mail/fido/1.2", base + "/Mail/fido/1.2"},
      {base + "/MAIL/NEW/17.$$$", base + "/Mail/NEW/17.$$$"},
  };
  // Made before the loop so that the rows without letters cover an existing name, this one, and a
  // missing one, "17.$$$".
  WriteFileText(dir_.Sub("Mail/fido/1.2"), "");
  for (const Case& c : cases) EXPECT_EQ(ResolvePath(c.asked), c.want) << c.asked;
}

TEST_F(ResolvePathTest, RelativePathsStayRelative) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const std::string got = ResolvePath("MAIL\\FIDO\\AREA.JHR");
  // "C:" is taken as an ordinary level that does not exist, so only the separators change.
  const std::string drive = ResolvePath("C:\\MAIL\\area.jhr");
  // The current directory belongs to the whole process, so it is put back before the results are
  // compared.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(got, "Mail/fido/area.jhr");
  EXPECT_EQ(drive, "C:/MAIL/area.jhr");  // a drive has no meaning here
}

// Capitals have lower byte values, so "LASTREAD" comes before "lastread" and wins for "LastRead",
// which matches neither exactly. An exact match goes first, even when another variant precedes it.
TEST_F(ResolvePathTest, SeveralCaseVariantsPickTheFirstInByteOrder) {
  WriteFileText(dir_.Sub("Mail/fido/LASTREAD"), "");
  WriteFileText(dir_.Sub("Mail/fido/lastread"), "");
  EXPECT_EQ(ResolvePath(dir_.Sub("Mail/fido/LastRead")), dir_.Sub("Mail/fido/LASTREAD"));
  EXPECT_EQ(ResolvePath(dir_.Sub("Mail/fido/lastread")), dir_.Sub("Mail/fido/lastread"));
}

// A short name is looked up by its spellings, a long one by reading the
// directory; both find what a listing finds: any entry, a dangling link or
// a directory too, and of several the first in byte order.
TEST_F(ResolvePathTest, ShortAndLongNamesFindTheSameEntries) {
  const std::string fido = dir_.Sub("Mail/fido/");
  WriteFileText(fido + "7.msg", "");
  // "M" is lower than "m", so "7.MSG" finds this file, while "7.msg" finds its exact match.
  WriteFileText(fido + "7.Msg", "");
  WriteFileText(fido + "12.mSg", "");
  WriteFileText(fido + "x", "");
  ASSERT_EQ(symlink((fido + "nowhere").c_str(), (fido + "8.msg").c_str()), 0);
  ASSERT_EQ(mkdir((fido + "9.MsG").c_str(), 0755), 0);
  // With "area.Jdt" this makes two variants of a longer name, neither spelled like the "area.jdt"
  // asked for below.
  WriteFileText(fido + "AREA.JDT", "");
  WriteFileText(fido + "area.Jdt", "");
  struct Case {
    std::string asked, want;
  } cases[] = {
      {"7.MSG", "7.Msg"},        {"7.msg", "7.msg"},       {"12.MSG", "12.mSg"},
      {"8.MSG", "8.msg"},        {"9.msg", "9.MsG"},       {"X", "x"},
      {"10.MSG", "10.MSG"},      {"3.$$$", "3.$$$"},       {"area.jdt", "AREA.JDT"},
      {"AREA.JHR", "area.jhr"},  {"7.MSG/x", "7.Msg/x"},
  };
  // In "7.MSG/x" a file stands where a directory should: its own level is still respelled, and the
  // level below stays as asked.
  for (const Case& c : cases) EXPECT_EQ(ResolvePath(fido + c.asked), fido + c.want) << c.asked;
  // A name beside the current directory's entries, without a directory part.
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(fido.c_str()), 0);
  // The answer must come back as a bare name, with no directory put before it, whether the file
  // exists or, like "13.MSG", does not.
  const std::string here = ResolvePath("12.MSG");
  const std::string fresh = ResolvePath("13.MSG");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(here, "12.mSg");
  EXPECT_EQ(fresh, "13.MSG");
}

}  // namespace
}  // namespace tolkar
