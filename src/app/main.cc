// The tolkar program: one run of the answerer, its result the exit code.

#include <string>
#include <vector>

#include "app/driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return tolkar::RunTolkar(args);
}
