/*
 * Keeps the definitions in a vector of owning pointers and supplies the storage calls the engine
 * works through. The constructor fills the store by way of Init, and the destructor empties it
 * while this class's overrides can still be reached. Positions count from 1, in the order of
 * definition.
 */
#include "template/macro_processor.h"

#include <algorithm>
#include <utility>

#include "support/date_time.h"
#include "support/text.h"

namespace tolkar {

namespace {

// Pads with zeros on the left: 7 gives "07".
std::string TwoDigits(uint16_t v) { return LeftPadCh(LongToStr(v), '0', 2); }

}  // namespace

MacroProcessor::MacroProcessor() { Init(); }

MacroProcessor::~MacroProcessor() { DisposeStore(); }

void MacroProcessor::DefineExtraMacros() {
  // One reading of the clock, so that the time and the date always belong to
  // the same moment (also at midnight).
  MsgDateTime now;
  GetNow(now);
  Define("@curhour", TwoDigits(now.Hour), kMacroKindText);
  Define("@curmin", TwoDigits(now.Minute), kMacroKindText);
  Define("@cursec", TwoDigits(now.Second), kMacroKindText);
  Define("@curday", TwoDigits(now.Day), kMacroKindText);
  Define("@curmonth", TwoDigits(now.Month), kMacroKindText);
  Define("@curyear", TwoDigits(now.Year), kMacroKindText);
}

void MacroProcessor::CreateStore() {
  store_.clear();
  store_.reserve(16);
}

int32_t MacroProcessor::DefinitionCount() { return static_cast<int32_t>(store_.size()); }

// Position 1 is store_[0]; position 0 and positions past the end give nullptr.
MacroDef* MacroProcessor::DefinitionAt(int32_t index) {
  if (index < 1 || static_cast<size_t>(index) > store_.size()) return nullptr;
  return store_[static_cast<size_t>(index) - 1].get();
}

void MacroProcessor::AddDefinition(std::unique_ptr<MacroDef> def) {
  if (def != nullptr) store_.push_back(std::move(def));
}

// Erasing destroys the definition and moves each later one down by one position, so positions and
// pointers to `def` held across this call are stale. A pointer that is not in the list changes
// nothing.
void MacroProcessor::FreeDefinition(MacroDef* def) {
  auto it = std::find_if(store_.begin(), store_.end(),
                         [def](const std::unique_ptr<MacroDef>& d) { return d.get() == def; });
  if (it != store_.end()) store_.erase(it);
}

void MacroProcessor::DisposeStore() { store_.clear(); }

}  // namespace tolkar
