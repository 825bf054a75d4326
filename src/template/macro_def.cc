/*
 * Builds definitions in their stored form: names trimmed, upper-cased and clipped, values only
 * clipped. Lookups pass through the same MacroName, so " @pad " finds "@PAD".
 */
#include "template/macro_def.h"

#include <utility>

#include "support/text.h"

namespace tolkar {

std::string MacroName(std::string_view name) {
  std::string n(name);
  Trim(n);
  UpperCaseInPlace(n);
  return ClipText(std::move(n));
}

// Members are initialised in the order of their declaration, so IsCommand is tested before Handler
// takes the function over; keep IsCommand declared ahead of Handler.
MacroDef::MacroDef(std::string name, std::string value, uint8_t kind, CommandHandler handler)
    : Name(MacroName(name)),
      Value(ClipText(std::move(value))),
      Kind(kind),
      IsCommand(handler != nullptr),
      Handler(std::move(handler)) {}

MacroDef::~MacroDef() = default;

}  // namespace tolkar
