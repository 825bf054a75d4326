/*
 * Turns a template line either into the effect of a command or into text with its macros replaced.
 * Expand makes that choice from the first word, and handlers may call back into the same engine
 * while it runs. The running expansions therefore share nesting_, IsCommandLine and yielded_,
 * which the guard, ExpandNested and ExpandLines keep consistent. Definitions are reached through
 * the virtual storage calls, so Init has to create the store before anything is defined or
 * expanded.
 */
#include "template/macro_engine.h"

#include <utility>

#include "support/runtime.h"
#include "support/text.h"
#include "template/macro_commands.h"

namespace tolkar {

namespace {

const DelimiterSet& SpaceOnly() {
  static const DelimiterSet set = MakeDelimiters(" ");
  return set;
}

// Counts one running expansion for as long as it lives.
class NestingGuard {
 public:
  // The outermost expansion runs with a depth of 1. The destructor takes the count back on every
  // way out of Expand, including the early returns.
  explicit NestingGuard(int& depth) : depth_(depth) { ++depth_; }
  ~NestingGuard() { --depth_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  int& depth_;
};

}  // namespace

MacroEngine::MacroEngine() = default;

MacroEngine::~MacroEngine() = default;

// CreateStore comes first because Define begins with Remove, which already walks the store.
void MacroEngine::Init() {
  CreateStore();
  Define("@nothing", "", kMacroKindText);
  for (const MacroCommand& command : kMacroCommands) {
    DefineCommand(command.name, command.handler, kMacroKindCommand);
  }
  DefineExtraMacros();
  IsCommandLine = false;
}

// A redefined macro moves to the end of the list and so is substituted later in each pass;
// SetValue keeps its place.
void MacroEngine::Define(const std::string& name, const std::string& value, uint8_t kind) {
  Remove(name);
  AddDefinition(std::make_unique<MacroDef>(name, value, kind, nullptr));
}

void MacroEngine::DefineCommand(const std::string& name, CommandHandler handler, uint8_t kind) {
  Remove(name);
  AddDefinition(std::make_unique<MacroDef>(name, std::string(), kind, handler));
}

MacroDef* MacroEngine::Find(const std::string& name) {
  const std::string probe = MacroName(name);
  const int32_t n = DefinitionCount();
  for (int32_t i = 1; i <= n; ++i) {
    MacroDef* def = DefinitionAt(i);
    if (def != nullptr && def->Name == probe) return def;
  }
  return nullptr;
}

MacroDef* MacroEngine::FindKind(const std::string& name, uint8_t kind) {
  const std::string probe = MacroName(name);
  const int32_t n = DefinitionCount();
  for (int32_t i = 1; i <= n; ++i) {
    MacroDef* def = DefinitionAt(i);
    if (def != nullptr && def->Kind == kind && def->Name == probe) return def;
  }
  return nullptr;
}

void MacroEngine::SetValue(MacroDef* def, const std::string& value) {
  if (def == nullptr) return;
  def->Value = ClipText(value);
}

void MacroEngine::Remove(const std::string& name) {
  MacroDef* def = Find(name);
  if (def != nullptr) FreeDefinition(def);
}

std::string MacroEngine::Expand(const std::string& line) {
  std::string l = ClipText(line);
  NestingGuard guard(nesting_);
  if (nesting_ > kMaxNesting) {
    // A command whose target's value runs the same command again would
    // otherwise expand itself for ever.
    IsCommandLine = false;
    return l;
  }

  // The first word has no spaces to trim; FindKind folds its case.
  const std::string word = ExtractWord(1, l, SpaceOnly());
  // A command is recognised only when its name starts with '@', so a kind 1 definition under
  // another name is never run from here. One without a handler still consumes the line.
  if (!word.empty() && word[0] == '@') {
    const MacroDef* def = FindKind(word, kMacroKindCommand);
    if (def != nullptr) {
      IsCommandLine = true;
      // The handler may remove or replace this very definition, so nothing
      // of it is used once the handler runs.
      const CommandHandler handler = def->IsCommand ? def->Handler : CommandHandler();
      if (handler != nullptr) handler(*this, TrimLeft(l));
      return std::string();
    }
  }
  IsCommandLine = false;
  return Substitute(std::move(l));
}

// A value may name a macro earlier in the list, which takes another pass. With @b = x defined
// before @a = @b, the line "@a" becomes "@b" in pass 1 and "x" in pass 2, and pass 3 finds nothing
// to change.
std::string MacroEngine::Substitute(std::string line) {
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool changed = false;
    const int32_t n = DefinitionCount();
    for (int32_t i = 1; i <= n; ++i) {
      const MacroDef* def = DefinitionAt(i);
      if (def == nullptr || def->IsCommand || def->Kind != kMacroKindText) continue;
      if (ReplaceAll(line, def->Name, def->Value)) changed = true;
    }
    if (!changed) break;
  }
  return ClipText(std::move(line));
}

void MacroEngine::YieldLines(std::vector<std::string> lines) {
  if (nesting_ != 1) return;
  // The list is created even when `lines` is empty, which lets ExpandLines tell "yielded nothing"
  // from "did not yield".
  if (!yielded_) yielded_.emplace();
  for (std::string& line : lines) {
    if (yielded_->size() == kMaxYieldedLines) break;
    yielded_->push_back(ClipText(std::move(line)));
  }
}

std::vector<std::string> MacroEngine::ExpandLines(const std::string& line) {
  // Drops what a command left behind when its line was given to Expand directly.
  yielded_.reset();
  std::string expanded = Expand(line);
  if (!yielded_) return {std::move(expanded)};
  std::vector<std::string> lines = std::move(*yielded_);
  // Moving the vector out leaves the optional engaged, so it has to be reset as well.
  yielded_.reset();
  return lines;
}

// Lets a handler expand arguments without losing the IsCommandLine that Expand set for the
// handler's own line.
std::string MacroEngine::ExpandNested(const std::string& line) {
  const bool was_command_line = IsCommandLine;
  std::string result = Expand(line);
  IsCommandLine = was_command_line;
  return result;
}

void MacroEngine::DefineExtraMacros() { RunTimeError217(); }
void MacroEngine::CreateStore() { RunTimeError217(); }
int32_t MacroEngine::DefinitionCount() { RunTimeError217(); }
MacroDef* MacroEngine::DefinitionAt(int32_t) { RunTimeError217(); }
void MacroEngine::AddDefinition(std::unique_ptr<MacroDef>) { RunTimeError217(); }
void MacroEngine::FreeDefinition(MacroDef*) { RunTimeError217(); }
void MacroEngine::DisposeStore() { RunTimeError217(); }

}  // namespace tolkar
