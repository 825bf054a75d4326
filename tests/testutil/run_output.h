#pragma once

// The fixed texts that open and close the console output of every run.

#include <string>

#include "support/version.h"

namespace tolkar::test {

inline const std::string kBanner = TOLKAR_PRODUCT " - FidoNet auto-answerer\r\n";
inline const std::string kFarewell = "\r\nhave a nice elk...";

}  // namespace tolkar::test
