#include "msgbase/squish/squish_message_base.h"

namespace tolkar {

SquishMessageBase::SquishMessageBase() = default;
SquishMessageBase::~SquishMessageBase() = default;

bool SquishMessageBase::Open(const std::string&) {
  Status = 256;
  return false;
}

}  // namespace tolkar
