// The main of every test program. Before the tests run, XDG_STATE_HOME is
// pointed at a fresh directory of this process's own, so that runs of the
// answerer in the tests (in this process or started from it) keep their
// default serial record there, never in the state directory of the user who
// runs the tests; the directory is removed at the end. Tests that look at
// the default record's place set the variables they need themselves.
//
// A test program started by a test program (Google Test runs each death
// test in a new instance of the program) finds the directory of the first
// in kOwnStateDir, uses it and leaves it for the first to remove.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr char kOwnStateDir[] = "TOLKAR_TESTS_STATE_DIR";

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* inherited = std::getenv(kOwnStateDir);
  const bool own = inherited == nullptr || *inherited == '\0';
  std::string dir = own ? std::string() : std::string(inherited);
  if (own) {
    std::error_code ec;
    dir = (std::filesystem::temp_directory_path(ec) / "tolkar-state-XXXXXX").string();
    if (ec || ::mkdtemp(dir.data()) == nullptr) {
      std::fprintf(stderr, "cannot make a state directory for the tests\n");
      return 1;
    }
    ::setenv(kOwnStateDir, dir.c_str(), 1);
  }
  ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
  const int rc = RUN_ALL_TESTS();
  if (own) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return rc;
}
