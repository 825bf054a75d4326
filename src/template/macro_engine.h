#pragma once

// The expansion logic of the reply templates: definitions, command dispatch
// and the substitution of text macros. The definitions themselves are kept
// by a derived class and reached only through the storage operations (slots
// 8 to 14), which this class leaves to it.
//
// A line whose first word names a line command is consumed by that command
// and yields the empty text. Any other line has every text macro replaced by
// its value, wherever its name occurs and without regard to case, pass after
// pass in the order of the definitions, until a pass changes nothing.
//
// A command may also yield lines: the command line then stands for those
// lines, taken as they are, instead of for the empty line. The engine only
// carries them to the caller of ExpandLines; what they are is the
// command's business.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "template/macro_def.h"

namespace tolkar {

class MacroEngine {
 public:
  // At most this many substitution passes are run over one line; a line that
  // still changes after them (a macro whose value names itself, or names in a
  // ring) is returned as it stands.
  static constexpr int kMaxPasses = 64;
  // At most this many expansions may be nested inside one another (a command
  // expands its arguments and its target's value, which may itself be a
  // command line). A deeper expansion returns its line unchanged.
  static constexpr int kMaxNesting = 16;
  // At most this many lines does one command line yield.
  static constexpr std::size_t kMaxYieldedLines = 500;

  MacroEngine();
  MacroEngine(const MacroEngine&) = delete;
  MacroEngine& operator=(const MacroEngine&) = delete;

  // Slot 0. Removes any definition of the same (trimmed, upper-cased) name,
  // of whatever kind, then appends a definition without handler.
  virtual void Define(const std::string& name, const std::string& value, uint8_t kind);
  // Slot 1. As Define, with the empty value and the handler.
  virtual void DefineCommand(const std::string& name, CommandHandler handler, uint8_t kind);
  // Slot 2. The definition of that name (trimmed and upper-cased before the
  // byte-for-byte comparison), or nullptr.
  virtual MacroDef* Find(const std::string& name);
  // Slot 3. As Find, but only a definition of that kind qualifies.
  virtual MacroDef* FindKind(const std::string& name, uint8_t kind);
  // Slot 4. Replaces the value of `def` (nothing when it is nullptr); the
  // definition keeps its place in the list.
  virtual void SetValue(MacroDef* def, const std::string& value);
  // Slot 5. Removes and destroys the definition of that name, if any.
  virtual void Remove(const std::string& name);
  // Slot 6. Expands one line (see the top of this file) and sets
  // IsCommandLine to tell which way it went. The result has at most 255
  // bytes.
  virtual std::string Expand(const std::string& line);
  // Slot 7. Expand, leaving IsCommandLine as it was.
  virtual std::string ExpandNested(const std::string& line);

  // Storage slots, supplied by the derived class; here they stop the program
  // with run-time error 217.
  // Slot 8. Defines the macros the derived class adds at construction.
  virtual void DefineExtraMacros();
  // Slot 9. Makes the empty store.
  virtual void CreateStore();
  // Slot 10. The number of definitions.
  virtual int32_t DefinitionCount();
  // Slot 11. The definition at `index`, from 1; nullptr outside the list.
  virtual MacroDef* DefinitionAt(int32_t index);
  // Slot 12. Appends `def` at the end of the list, taking ownership.
  virtual void AddDefinition(std::unique_ptr<MacroDef> def);
  // Slot 13. Takes `def` out of the list and destroys it.
  virtual void FreeDefinition(MacroDef* def);
  // Slot 14. Destroys the list and every definition in it.
  virtual void DisposeStore();

  // Slot 15. A derived class that keeps the store disposes of it in its own
  // destructor: by the time this one runs the derived part is gone.
  virtual ~MacroEngine();

  // For a command's handler: the command line stands for `lines` (after
  // those yielded before by the same handler) in the result of ExpandLines.
  // Each line is cut at 255 bytes; lines beyond kMaxYieldedLines are
  // dropped. In a nested expansion (a command run for the argument or the
  // value of another) nothing is yielded.
  void YieldLines(std::vector<std::string> lines);

  // Expand, for a caller that writes several lines where one stands: the
  // lines the command of `line` yielded, none when it yielded an empty
  // list; otherwise the one line that Expand gives. IsCommandLine tells, as
  // after Expand, whether the line was a command line.
  std::vector<std::string> ExpandLines(const std::string& line);

  // True when the last line given to Expand was consumed as a line command,
  // false when it went through substitution.
  bool IsCommandLine = false;

 protected:
  // The construction steps, run by the derived constructor once its store
  // operations can be dispatched: the store, "@nothing", the fifteen line
  // commands, then DefineExtraMacros.
  void Init();

 private:
  std::string Substitute(std::string line);

  int nesting_ = 0;  // expansions currently running
  // What the command of the line being expanded yielded, once it yields.
  std::optional<std::vector<std::string>> yielded_;
};

}  // namespace tolkar
