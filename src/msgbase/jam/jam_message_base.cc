#include "msgbase/jam/jam_message_base.h"

namespace tolkar {

JamMessageBase::JamMessageBase() = default;
JamMessageBase::~JamMessageBase() = default;

bool JamMessageBase::Open(const std::string&) {
  Status = 256;
  return false;
}

}  // namespace tolkar
