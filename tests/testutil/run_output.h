#pragma once

// The fixed texts that open and close the console output of every run.

#include <string>
#include <string_view>

#include "support/version.h"

namespace tolkar::test {

inline const std::string kBanner = TOLKAR_PRODUCT " - FidoNet auto-answerer\r\n";
inline const std::string kFarewell = "\r\nhave a nice elk...";

// Whether `data` is what the TZUTC line of a reply carries after "TZUTC: ":
// four digits, with a "-" before them west of UTC. (The offset itself
// depends on the zone the run had.)
inline bool IsTzutcData(std::string_view data) {
  if (!data.empty() && data[0] == '-') data.remove_prefix(1);
  return data.size() == 4 && data.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace tolkar::test
