// What the robot answers on a live network, in real runs of the program on
// bases of every format written by the layouts' own writers: never its own
// messages, never a reply to one of its MSGIDs (two robots stop after one
// round), never an MSGID twice; "@maxage" leaves old and undated messages
// alone, "@maxreplies" spreads the replies over runs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "robustness/sharing_fixture.h"
#include "support/text.h"
#include "testutil/run_output.h"
#include "testutil/run_program.h"

namespace tolkar::test {
namespace {

const std::string kRobot = kRobotAddress;  // 2:5020/1, the robot's address

// Replies of `robot` in the base, by the MSGID each names.
std::map<std::string, int> RepliesOf(const AreaView& view, const std::string& robot) {
  std::map<std::string, int> replies;
  for (const StoredMessage& m : view.messages) {
    if (m.from == robot && !m.reply.empty() &&
        m.body.find("--- " TOLKAR_PRODUCT) != std::string::npos) {
      ++replies[m.reply];
    }
  }
  return replies;
}

// Whether the message with `subject` carries the mark.
bool Marked(const AreaView& view, const std::string& subject) {
  for (const StoredMessage& m : view.messages) {
    if (m.subject == subject) return m.marked;
  }
  ADD_FAILURE() << "no message \"" << subject << "\"";
  return false;
}

void AddToConfig(const std::string& config, const std::string& lines) {
  WriteFileText(config, ReadFileText(config) + lines);
}

class SelectionPolicyTest : public ::testing::TestWithParam<BaseFormat> {};

std::string FormatCaseName(const ::testing::TestParamInfo<BaseFormat>& info) {
  return FormatName(info.param);
}

// ---- whom the robot answers -----------------------------------------------

// One area holding every case; each is answered or not as its comment says.
TEST_P(SelectionPolicyTest, AnswersNeitherItselfNorRepliesToItselfNorAnMsgIdTwice) {
  TempDir dir;
  EchoMessage original = ShortMessage("Anna Long", "Robot", "2:5020/2 0000a001");
  original.subject = "Anna, answered by an earlier run";
  original.marked = true;
  EchoMessage earlier_reply =
      ShortMessage(kRobotName, "Anna Long", kRobot + " 0000b001", "2:5020/2 0000a001");
  earlier_reply.local = true;
  earlier_reply.body.insert(earlier_reply.body.begin() + 1, "--- " TOLKAR_PRODUCT);
  EchoMessage tossed_again = ShortMessage("Anna Long", "Robot", "2:5020/2 0000a001");
  tossed_again.subject = "Anna, tossed again";
  std::vector<EchoMessage> messages = {
      original,
      earlier_reply,
      tossed_again,  // marked as answered: its MSGID has a reply
      // Its own message, by name and address: passed over.
      ShortMessage(kRobotName, "Robot", kRobot + " 0000b002"),
      // The same name at another address: answered.
      ShortMessage(kRobotName, "Robot", "2:5020/9 0000c001"),
      // A reply to one of its MSGIDs: reported, marked, not answered.
      ShortMessage("John Smith", "Robot", "2:5020/2 0000d001", kRobot + " 0000b001"),
      // A reply to someone else's MSGID: answered.
      ShortMessage("Mary Jones", "Robot", "2:5020/2 0000e001", "2:5020/7 00007777"),
      // Two copies of one message: one reply.
      ShortMessage("Ivan Petrov", "Robot", "2:5020/2 0000f001"),
      ShortMessage("Ivan Petrov", "Robot", "2:5020/2 0000f001"),
  };
  messages[3].subject = "own";
  messages[5].subject = "reply to the robot";
  messages[8].subject = "Ivan, the second copy";
  const BaseLocation where = WriteEchoArea(GetParam(), dir.path() + "/base", messages);
  const std::string config = WriteAnswerConfig(dir.path(), where);
  AddToConfig(config, "@log " + dir.path() + "/tolkar.log\r\n");

  const RunResult first = RunTolkarBinary({config}, dir.path());
  SCOPED_TRACE(first.out);
  EXPECT_EQ(first.exit_code, kExitOk);
  EXPECT_EQ(CountOf(first.out, "> not answering a reply to this robot from \"John Smith\"\r\n"), 1);
  EXPECT_EQ(CountOf(first.out, "> already answered message from \"Anna Long\"\r\n"), 1);
  EXPECT_EQ(CountOf(first.out, "> already answered message from \"Ivan Petrov\"\r\n"), 1);
  EXPECT_NE(first.out.find("Answering to 3 message(s)."), std::string::npos);
  EXPECT_NE(ReadFileText(dir.path() + "/tolkar.log")
                .find("from \"John Smith\", a reply to this robot's " + kRobot + " 0000b001\n"),
            std::string::npos);

  const AreaView view = ReadArea(where);
  ASSERT_TRUE(view.ok) << Problems(view.problems);
  const std::map<std::string, int> want = {{"2:5020/2 0000a001", 1},
                                           {"2:5020/9 0000c001", 1},
                                           {"2:5020/2 0000e001", 1},
                                           {"2:5020/2 0000f001", 1}};
  EXPECT_EQ(RepliesOf(view, kRobotName), want);
  EXPECT_TRUE(Marked(view, "Anna, tossed again"));
  EXPECT_TRUE(Marked(view, "reply to the robot"));
  EXPECT_TRUE(Marked(view, "Ivan, the second copy"));
  EXPECT_FALSE(Marked(view, "own"));

  const RunResult second = RunTolkarBinary({config}, dir.path());
  EXPECT_EQ(second.exit_code, kExitOk);
  EXPECT_EQ(second.out, kBanner + "There is no messages to answer on.\r\n" + kFarewell);
}

// Two robots on one base, each answering what is addressed to it: A
// answers B's message and B answers A's, and neither answers the other's
// reply, however often they run.
TEST_P(SelectionPolicyTest, TwoRobotsAnswerEachOtherOnce) {
  TempDir dir;
  const std::vector<EchoMessage> messages = {
      ShortMessage("Robot B", "Robot A", "2:5020/2 00000b01"),
      ShortMessage("Robot A", "Robot B", "2:5020/1 00000a01"),
  };
  const BaseLocation where = WriteEchoArea(GetParam(), dir.path() + "/base", messages);
  auto config_of = [&](const std::string& name, const std::string& address) {
    const std::string path = dir.path() + "/" + name + ".cfg";
    WriteFileText(path, "@base " + where.Specifier() + "\r\n@to " + name + "\r\n@from " + address +
                            "," + name + "\r\n@subj Re: your message\r\n" + "@serials " +
                            dir.path() + "/serials\r\nHello @firstname.\r\n");
    return path;
  };
  const std::string a = config_of("Robot A", "2:5020/1");
  const std::string b = config_of("Robot B", "2:5020/2");
  for (int round = 1; round <= 5; ++round) {
    for (const std::string& config : {a, b}) {
      const RunResult r = RunTolkarBinary({config}, dir.path());
      EXPECT_EQ(r.exit_code, kExitOk) << "round " << round << ": " << r.out;
      EXPECT_EQ(r.out.find("Answering to"),
                round == 1 ? r.out.find("Answering to 1 message(s)") : std::string::npos)
          << "round " << round << ": " << r.out;
    }
  }
  const AreaView view = ReadArea(where);
  ASSERT_TRUE(view.ok) << Problems(view.problems);
  EXPECT_EQ(RepliesOf(view, "Robot A"), (std::map<std::string, int>{{"2:5020/2 00000b01", 1}}));
  EXPECT_EQ(RepliesOf(view, "Robot B"), (std::map<std::string, int>{{"2:5020/1 00000a01", 1}}));
  EXPECT_EQ(view.messages.size(), 4u);
}

// ---- the dry run ----------------------------------------------------------------

// A file's bytes and the time it was last changed.
struct FileState {
  Bytes bytes;
  int64_t mtime_ns = 0;
  bool operator==(const FileState& o) const { return bytes == o.bytes && mtime_ns == o.mtime_ns; }
};

int64_t ChangeTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Every file of a directory by name, and the directory itself as ".".
std::map<std::string, FileState> DirectoryState(const std::string& dir) {
  std::map<std::string, FileState> files;
  for (const std::string& name : ListDir(dir)) {
    files[name] = FileState{ReadFileBytes(dir + "/" + name), ChangeTime(dir + "/" + name)};
  }
  files["."] = FileState{{}, ChangeTime(dir)};
  return files;
}

std::string BaseDirectory(const BaseLocation& where) {
  return where.format == BaseFormat::kMsg
             ? where.path
             : std::filesystem::path(where.path).parent_path().string();
}

std::string DryRunLine(const std::string& verb, int n, const std::string& from,
                       const std::string& tail) {
  return "> would " + verb + " message " + HexLong(static_cast<uint32_t>(n)) + " from \"" + from +
         "\" to \"Robot\"" + tail + "\r\n";
}

// A dry run lists what a run would do with every message addressed to the
// robot, and why, and changes no byte and no time of any file; what it says
// is what the next real run does. The open finds something it would put
// right (a temporary file a stopped *.MSG run left, a JAM base without its
// lastread file), which it must leave as it is too.
TEST_P(SelectionPolicyTest, DryRunSaysWhatARunWouldDoAndWritesNothing) {
  TempDir dir;
  EchoMessage earlier_reply =
      ShortMessage(kRobotName, "Anna Long", kRobot + " 0000b001", "2:5020/2 0000a001");
  earlier_reply.local = true;
  std::vector<EchoMessage> messages = {
      ShortMessage("Anna Long", "Robot", "2:5020/2 0000a001"),
      earlier_reply,
      ShortMessage("Anna Long", "Robot", "2:5020/2 0000a001"),
      ShortMessage(kRobotName, "Robot", kRobot + " 0000b002"),
      ShortMessage(kRobotName, "Robot", "2:5020/9 0000c001"),
      ShortMessage("John Smith", "Robot", "2:5020/2 0000d001", kRobot + " 0000b001"),
      ShortMessage("Mary Jones", "Robot", "2:5020/2 0000e001"),
      ShortMessage("Ivan Petrov", "Robot", "2:5020/2 0000f001"),
      ShortMessage("Ivan Petrov", "Robot", "2:5020/2 0000f001"),
      ShortMessage("Old Timer", "Robot", "2:5020/2 00000011"),
      ShortMessage("Peter Pan", "Robot", ""),
      ShortMessage("Spammer Joe", "Robot", "2:5020/2 00000012"),
      ShortMessage("Nobody Else", "Somebody", "2:5020/2 00000013"),
  };
  for (std::size_t i = 0; i < messages.size(); ++i) {
    messages[i].subject = "message " + std::to_string(i + 1);
    messages[i].written = LocalDateAgo(3600);
  }
  messages[0].marked = true;
  messages[9].written = LocalDateAgo(40 * 86400);
  const BaseLocation where = WriteEchoArea(GetParam(), dir.path() + "/base", messages);
  if (GetParam() == BaseFormat::kMsg) WriteFileText(where.path + "/20.$$$", "a stopped run's");
  if (GetParam() == BaseFormat::kJam) std::filesystem::remove(where.path + ".jlr");
  const std::string config = WriteAnswerConfig(dir.path(), where);
  const std::string log = dir.path() + "/tolkar.log";
  AddToConfig(config, "@maxage 30\r\n@maxreplies 2\r\n@log " + log + "\r\n@serials " + dir.path() +
                          "/serials\r\n");
  const std::map<std::string, FileState> before = DirectoryState(BaseDirectory(where));

  const std::string wait = " for a later run: beyond @maxreplies 2";
  const std::string listing =
      kBanner + "Dry run: the base is read, nothing is written.\r\n" +
      DryRunLine("skip", 1, "Anna Long", ": marked as answered already") +
      DryRunLine("mark", 3, "Anna Long", ": this robot's reply to it is in the base already") +
      DryRunLine("skip", 4, kRobotName, ": written by this robot") +
      DryRunLine("answer", 5, kRobotName, "") +
      DryRunLine("mark", 6, "John Smith", ": a reply to this robot, never answered") +
      DryRunLine("answer", 7, "Mary Jones", "") + DryRunLine("leave", 8, "Ivan Petrov", wait) +
      DryRunLine("leave", 9, "Ivan Petrov", wait) +
      DryRunLine("skip", 10, "Old Timer",
                 ": written more than 30 day(s) ago, or its date cannot be read (@maxage)") +
      DryRunLine("mark", 11, "Peter Pan", ": it has no MSGID, so no reply can refer to it") +
      DryRunLine("skip", 12, "Spammer Joe", ": its sender is excluded by @twit") +
      "Dry run: 2 to answer, 3 to mark, 2 left for a later run, 4 skipped, 2 not addressed to "
      "the configured names; nothing was written.\r\n" +
      kFarewell;
  for (const char* option : {"-n", "--dry-run"}) {
    const RunResult r = RunTolkarBinary({option, config}, dir.path());
    EXPECT_EQ(r.exit_code, kExitOk);
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(DirectoryState(BaseDirectory(where)), before) << option;
  }
  EXPECT_FALSE(FileExists(dir.path() + "/serials"));
  // The log holds the start and the end of each dry run, nothing else.
  std::vector<std::string> lines;
  const std::string log_text = ReadFileText(log);
  for (std::size_t at = 0; at < log_text.size();) {
    const std::size_t end = log_text.find('\n', at);
    lines.push_back(log_text.substr(at, end - at));
    at = end == std::string::npos ? end : end + 1;
  }
  ASSERT_EQ(lines.size(), 4u) << log_text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string want = i % 2 == 0 ? "start of a dry run, configuration " + config
                                        : "end of a dry run, 13 message(s) read, nothing written";
    EXPECT_EQ(lines[i].rfind("+ ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(" Tolkar["), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("] " + want), std::string::npos) << lines[i];
  }

  // The run that follows does what the dry run said.
  const RunResult real = RunTolkarBinary({config}, dir.path());
  EXPECT_EQ(real.exit_code, kExitOk) << real.out;
  const AreaView view = ReadArea(where);
  ASSERT_TRUE(view.ok) << Problems(view.problems);
  // The replies of this run (the earlier one has another tear line).
  EXPECT_EQ(RepliesOf(view, kRobotName),
            (std::map<std::string, int>{{"2:5020/9 0000c001", 1}, {"2:5020/2 0000e001", 1}}));
  for (int n = 1; n <= 13; ++n) {
    if (n == 2 || n == 13) continue;
    const bool marked = n == 1 || n == 3 || n == 5 || n == 6 || n == 7 || n == 11;
    EXPECT_EQ(Marked(view, "message " + std::to_string(n)), marked) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SelectionPolicyTest,
                         ::testing::Values(BaseFormat::kMsg, BaseFormat::kSquish, BaseFormat::kJam),
                         FormatCaseName);

// ---- @maxage ------------------------------------------------------------------

struct AgeCase {
  const char* name;
  BaseFormat format;
  const char* keyword;  // appended to the configuration
  bool new_answered, old_answered, undated_answered;
};

void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.name; }

class MaxAgeTest : public ::testing::TestWithParam<AgeCase> {};

TEST_P(MaxAgeTest, OldAndUndatedMessagesAreLeftAsTheyAre) {
  const AgeCase& c = GetParam();
  TempDir dir;
  EchoMessage fresh = ShortMessage("New Comer", "Robot", "2:5020/2 00000001");
  fresh.written = LocalDateAgo(86400);
  EchoMessage old = ShortMessage("Old Timer", "Robot", "2:5020/2 00000002");
  old.written = LocalDateAgo(40 * 86400);
  EchoMessage undated = ShortMessage("No Date", "Robot", "2:5020/2 00000003");
  undated.dated = false;
  const BaseLocation where = WriteEchoArea(c.format, dir.path() + "/base", {fresh, old, undated});
  const std::string config = WriteAnswerConfig(dir.path(), where);
  AddToConfig(config, c.keyword);

  const RunResult r = RunTolkarBinary({config}, dir.path());
  EXPECT_EQ(r.exit_code, kExitOk) << r.out;
  const AreaView view = ReadArea(where);
  const std::map<std::string, int> replies = RepliesOf(view, kRobotName);
  const struct {
    const EchoMessage& m;
    bool answered;
  } expected[] = {{fresh, c.new_answered}, {old, c.old_answered}, {undated, c.undated_answered}};
  for (const auto& e : expected) {
    EXPECT_EQ(replies.count(e.m.msgid), e.answered ? 1u : 0u) << e.m.from;
    // One that is not selected is left as it is: unmarked.
    EXPECT_EQ(Marked(view, e.m.subject), e.answered) << e.m.from;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ages, MaxAgeTest,
    ::testing::Values(
        AgeCase{"msg_no_limit", BaseFormat::kMsg, "", true, true, true},
        AgeCase{"msg_30_days", BaseFormat::kMsg, "@maxage 30\r\n", true, false, false},
        AgeCase{"squish_no_limit", BaseFormat::kSquish, "", true, true, true},
        AgeCase{"squish_30_days", BaseFormat::kSquish, "@maxage 30\r\n", true, false, false},
        AgeCase{"jam_no_limit", BaseFormat::kJam, "", true, true, true},
        AgeCase{"jam_30_days", BaseFormat::kJam, "@maxage 30\r\n", true, false, false},
        AgeCase{"jam_100_days", BaseFormat::kJam, "@maxage 100\r\n", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- @maxreplies ----------------------------------------------------------------

struct CapCase {
  const char* name;
  BaseFormat format;
  int cap;
  std::vector<int> replies_per_run;  // the last run writes none
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class MaxRepliesTest : public ::testing::TestWithParam<CapCase> {};

TEST_P(MaxRepliesTest, RepliesAreSpreadOverRunsAndEachMessageAnsweredOnce) {
  const CapCase& c = GetParam();
  TempDir dir;
  std::vector<EchoMessage> messages;
  for (int i = 1; i <= 5; ++i) {
    messages.push_back(ShortMessage("Asker " + std::to_string(i), "Robot",
                                    "2:5020/2 0000000" + std::to_string(i)));
  }
  const BaseLocation where = WriteEchoArea(c.format, dir.path() + "/base", messages);
  const std::vector<StoredMessage> start = ReadArea(where).messages;
  const std::string config = WriteAnswerConfig(dir.path(), where);
  AddToConfig(config, "@maxreplies " + std::to_string(c.cap) + "\r\n");

  int answered = 0;
  for (std::size_t run = 0; run < c.replies_per_run.size(); ++run) {
    const RunResult r = RunTolkarBinary({config}, dir.path());
    SCOPED_TRACE("run " + std::to_string(run + 1) + ": " + r.out);
    EXPECT_EQ(r.exit_code, kExitOk);
    const int want = c.replies_per_run[run];
    EXPECT_EQ(CountOf(r.out, "> answering to message from"), want);
    answered += want;
    const int waiting = 5 - answered;
    const std::string wait_line = std::to_string(waiting) +
                                  " message(s) wait for the next run (@maxreplies " +
                                  std::to_string(c.cap) + ").\r\n";
    EXPECT_EQ(CountOf(r.out, wait_line), waiting > 0 ? 1 : 0);
    int total = 0;
    for (const auto& [msgid, n] : RepliesOf(ReadArea(where), kRobotName)) {
      EXPECT_EQ(n, 1) << msgid;
      total += n;
    }
    EXPECT_EQ(total, answered);
  }
  if (answered == 5) {
    const AnswerTally tally = CheckAnsweredArea(start, ReadArea(where));
    EXPECT_TRUE(tally.problems.empty()) << Problems(tally.problems);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Caps, MaxRepliesTest,
    ::testing::Values(CapCase{"msg_none", BaseFormat::kMsg, 0, {0, 0}},
                      CapCase{"msg_one", BaseFormat::kMsg, 1, {1, 1, 1, 1, 1, 0}},
                      CapCase{"squish_two", BaseFormat::kSquish, 2, {2, 2, 1, 0}},
                      CapCase{"jam_two", BaseFormat::kJam, 2, {2, 2, 1, 0}},
                      CapCase{"jam_more_than_there_are", BaseFormat::kJam, 9, {5, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolkar::test
