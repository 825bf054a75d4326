#pragma once

// The macro processor the reply composer uses: the engine of macro_engine.h
// with its definitions kept in a list, and the six clock macros @curhour,
// @curmin, @cursec, @curday, @curmonth and @curyear, whose values are the
// moment the processor was made.
//
// Use: make one processor per reply, Define the sender's name macros (kind
// 2), Expand every template line, then destroy it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "template/macro_engine.h"

namespace tolkar {

class MacroProcessor : public MacroEngine {
 public:
  // Defines, in this order: "@nothing", the fifteen line commands, the six
  // clock macros (the clock is read once, here).
  MacroProcessor();
  ~MacroProcessor() override;

  // Slot 8. The clock macros: two digits with a leading zero, the year with
  // all its digits.
  void DefineExtraMacros() override;
  // Slots 9 to 14: the definitions list.
  void CreateStore() override;
  int32_t DefinitionCount() override;
  MacroDef* DefinitionAt(int32_t index) override;
  void AddDefinition(std::unique_ptr<MacroDef> def) override;
  void FreeDefinition(MacroDef* def) override;
  void DisposeStore() override;

 private:
  std::vector<std::unique_ptr<MacroDef>> store_;
};

}  // namespace tolkar
