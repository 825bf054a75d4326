#include "msgbase/msg/fido_message_base.h"

namespace tolkar {

FidoMessageBase::FidoMessageBase() = default;
FidoMessageBase::~FidoMessageBase() = default;

bool FidoMessageBase::Open(const std::string&) {
  Status = 256;
  return false;
}

}  // namespace tolkar
