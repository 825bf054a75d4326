#pragma once

// Placeholder until the format is built: opening fails with status 256.

#include <string>

#include "msgbase/message_base.h"

namespace tolkar {

class SquishMessageBase : public MessageBase {
 public:
  SquishMessageBase();
  ~SquishMessageBase() override;

  bool Open(const std::string& path) override;
};

}  // namespace tolkar
