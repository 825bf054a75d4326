#pragma once

// Sets the time zone of this process (the TZ variable) for as long as the
// object lives, and puts back what was there before, so that tests that
// read or write local times give the same result on every machine.

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace tolkar::test {

class ScopedTimeZone {
 public:
  // `zone` in the POSIX form ("UTC0", "EST5EDT,M3.2.0,M11.1.0", "<+03>-3").
  explicit ScopedTimeZone(const std::string& zone) {
    if (const char* old = getenv("TZ")) before_ = old;
    setenv("TZ", zone.c_str(), 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (before_) {
      setenv("TZ", before_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> before_;
};

}  // namespace tolkar::test
