// The main of every test program. Before the tests run, XDG_STATE_HOME is
// pointed at a fresh directory of this process's own, so that runs of the
// answerer in the tests (in this process or started from it) keep their
// default serial record there, never in the state directory of the user who
// runs the tests; the directory is removed at the end. Tests that look at
// the default record's place set the variables they need themselves.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::error_code ec;
  std::string dir = (std::filesystem::temp_directory_path(ec) / "tolkar-state-XXXXXX").string();
  if (ec || ::mkdtemp(dir.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a state directory for the tests\n");
    return 1;
  }
  ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
  const int rc = RUN_ALL_TESTS();
  std::filesystem::remove_all(dir, ec);
  return rc;
}
