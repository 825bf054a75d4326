#include "template/macro_def.h"

#include <utility>

#include "support/text.h"

namespace tolkar {

MacroDef::MacroDef(std::string name, std::string value, uint8_t kind, CommandHandler handler)
    : Name(std::move(name)),
      Value(ClipText(std::move(value))),
      Kind(kind),
      IsCommand(handler != nullptr),
      Handler(handler) {
  Trim(Name);
  UpperCaseInPlace(Name);
  Name = ClipText(std::move(Name));
}

MacroDef::~MacroDef() = default;

}  // namespace tolkar
