#include "msgbase/factory.h"

// Placeholder; the factory is built with the message base interface.
namespace tolkar {
int32_t LastOpenStatus = kNoBaseStatus;
}  // namespace tolkar
