/*
 * Provides console and error output, the fatal run-time error exit and one shared random
 * generator. Text goes to an installed sink if there is one, otherwise straight to descriptor 1 or
 * 2. The state sits in function-local statics, created on first use.
 */
#include "support/runtime.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace tolkar {

namespace {

std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

std::function<void(std::string_view)>& ErrorSink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

void WriteAll(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nothing sensible can be done about a broken console
    }
    // write may take only part of the text, so the loop goes on with the rest.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool& Silenced() {
  static bool silenced = false;
  return silenced;
}

}  // namespace

void ConsoleWrite(std::string_view text) {
  // Tested before the sink, so silencing holds back an installed sink too; ErrorWrite is not
  // affected.
  if (Silenced()) return;
  auto& sink = Sink();
  if (sink) {
    sink(text);
  } else {
    WriteAll(1, text);
  }
}

void SetConsoleSink(std::function<void(std::string_view)> sink) { Sink() = std::move(sink); }

void SilenceConsole(bool silenced) { Silenced() = silenced; }

void ErrorWrite(std::string_view text) {
  auto& sink = ErrorSink();
  if (sink) {
    sink(text);
  } else {
    WriteAll(2, text);
  }
}

void SetErrorSink(std::function<void(std::string_view)> sink) { ErrorSink() = std::move(sink); }

void RunTimeError217() {
  // Always the real standard output: the process ends here.
  WriteAll(1, "Runtime error 217\r\n");
  // _Exit runs no destructors or atexit handlers, so files still open get no FileDestroyedHook
  // call.
  std::_Exit(217);
}

std::mt19937& RandomGenerator() {
  // Default-seeded, so without a seeding call each run draws the same sequence.
  static std::mt19937 generator;
  return generator;
}

void SeedRandomFromTime() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  uint32_t seed = static_cast<uint32_t>(tv.tv_sec) * 1000003u ^ static_cast<uint32_t>(tv.tv_usec);
  RandomGenerator().seed(seed);
}

void SeedRandom(uint32_t seed) { RandomGenerator().seed(seed); }

int32_t RandomInRange(int32_t lo, int32_t hi) {
  // The distribution requires lo <= hi; both ends can be drawn.
  if (hi < lo) std::swap(lo, hi);
  std::uniform_int_distribution<int32_t> dist(lo, hi);
  return dist(RandomGenerator());
}

}  // namespace tolkar
