#pragma once

// The base specifier and the factory: the one place that knows the three
// formats. A specifier is a format letter followed at once by the base path:
// "J"/"j" JAM, "F"/"f"/"M"/"m"/"*" *.MSG, "S"/"s" Squish.

#include <cstdint>
#include <memory>
#include <string>

#include "msgbase/message_base.h"

namespace tolkar {

enum class BaseKind : uint8_t { Jam = 0, Fido = 1, Squish = 2, None = 3 };

// Status when no base object could be made.
inline constexpr int32_t kNoBaseStatus = 256;

// The status of the last failed attempt to open a base; set to 256 at the
// start of every attempt.
extern int32_t LastOpenStatus;

// Splits a specifier; for an empty one sets None and leaves `path` alone.
// For None the path is the whole specifier.
void ParseBaseSpec(const std::string& specifier, BaseKind& kind, std::string& path);
// Makes the object of the right class, not yet open.
bool CreateBase(std::unique_ptr<MessageBase>& base, const std::string& specifier);
// Makes the object and opens the base; on failure base is empty and
// LastOpenStatus tells why.
bool OpenBase(std::unique_ptr<MessageBase>& base, const std::string& specifier);
// Destroys the object; whether there was one.
bool DisposeBase(std::unique_ptr<MessageBase>& base);
// Close, then DisposeBase; false when there was no object.
bool CloseBase(std::unique_ptr<MessageBase>& base);

}  // namespace tolkar
