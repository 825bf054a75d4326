// The bundled example (examples/) does what the README shows, on a scratch
// copy: the first run answers two messages, the second answers nothing.

#include <gtest/gtest.h>

#include "msg_layout.h"
#include "support/version.h"
#include "testutil/run_program.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

TEST(ExampleTest, RunsTwiceAnsweringEachMessageOnce) {
  TempDir dir;
  const std::string examples = std::string(TOLKAR_SOURCE_DIR) + "/examples";
  CopyTree(examples, dir.path());
  const RunResult first = RunTolkarBinary({"answer.cfg"}, dir.path());
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.out,
            TOLKAR_PRODUCT " - FidoNet auto-answerer\r\n"
            "> encountered message from \"John Smith\" to \"Tolkar\"\r\n"
            "> encountered message from \"Ivan Petrov\" to \"Sysop Ivanov\"\r\n"
            "? kludge MSGID is absent.\r\n"
            "> encountered message from \"Jean Paul Sartre\" to \"TOLKAR\"\r\n"
            "\r\nAnswering to 2 message(s).\r\n\r\n"
            "> answering to message from \"John Smith\"\r\n"
            "> answering to message from \"Jean Paul Sartre\"\r\n"
            "\r\nhave a nice elk...");
  const MsgFile reply = ReadMsgFile(dir.Sub("mail/7.msg"));
  EXPECT_EQ(reply.to, "John Smith");
  const std::vector<std::string> lines = MsgLines(reply.text);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "\x01REPLY: 2:5020/2 65e6f0a1");
  EXPECT_EQ(lines[4], "Hello, John!");

  const RunResult second = RunTolkarBinary({"answer.cfg"}, dir.path());
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out,
            TOLKAR_PRODUCT " - FidoNet auto-answerer\r\n"
            "There is no messages to answer on.\r\n"
            "\r\nhave a nice elk...");
  EXPECT_EQ(ListDir(dir.Sub("mail")).size(), 8u);
  // The example itself is untouched.
  EXPECT_EQ(ListDir(examples + "/mail").size(), 6u);
}

}  // namespace
}  // namespace tolkar::test
