#pragma once

// One definition of the macro processor: a text macro or a line command.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolkar {

class MacroEngine;

// Carries out a line command. It receives the processor and the command line
// without its leading spaces, in the case in which it was written; its effect
// is on the definitions, or on the lines it yields (MacroEngine::YieldLines).
// A command that a user of the processor defines may carry what it works on
// with it.
using CommandHandler = std::function<void(MacroEngine& engine, const std::string& line)>;

// Definition kinds.
inline constexpr uint8_t kMacroKindCommand = 1;  // a line command
inline constexpr uint8_t kMacroKindText = 2;     // a text macro

// The form in which a definition's name is kept and looked up: trimmed,
// upper-cased and cut at 255 bytes.
std::string MacroName(std::string_view name);

// A named definition, owned by the processor's store. Name is kept in the
// form MacroName gives; Value is kept as given (the empty text stands for "no
// value"). IsCommand is true exactly when Handler is set.
class MacroDef {
 public:
  MacroDef(std::string name, std::string value, uint8_t kind, CommandHandler handler);
  virtual ~MacroDef();

  MacroDef(const MacroDef&) = delete;
  MacroDef& operator=(const MacroDef&) = delete;

  std::string Name;
  std::string Value;
  uint8_t Kind = 0;  // kinds other than 1 and 2 are stored but never acted on
  bool IsCommand = false;
  CommandHandler Handler;
};

}  // namespace tolkar
