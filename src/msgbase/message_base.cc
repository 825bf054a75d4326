#include "msgbase/message_base.h"

// Placeholder; the shared operations are built with the interface.
