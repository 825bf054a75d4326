#pragma once

// The fifteen line commands of the reply templates. Each receives the
// processor and L, the command line without its leading spaces. Arguments
// are taken from L with the space as the only word separator (a tab is part
// of a word):
//   word k    the k-th word; word 1 is the command, word 2 the target name;
//   rest      everything after the second space of L (each space counts);
//   number k  word k expanded, read as a number (0 when it is none);
//   fill k    the first byte of word k expanded (a space when there is none);
//   target    the text macro named by word 2.
// Every command but @assign and @destroy does nothing when there is no such
// text macro. Widths and the start and count of @copy are taken within
// 0..255; results are cut at 255 bytes.

#include <array>
#include <string>

#include "template/macro_def.h"

namespace tolkar {

// @assign NAME TEXT: defines (or redefines) the text macro NAME as the rest,
// unexpanded.
void AssignCommand(MacroEngine& engine, const std::string& line);
// @destroy NAME: removes the definition NAME, whatever its kind.
void DestroyCommand(MacroEngine& engine, const std::string& line);
// @addb NAME TEXT: the rest followed by the old value (neither expanded).
void AddBeforeCommand(MacroEngine& engine, const std::string& line);
// @addf NAME TEXT: the old value followed by the rest (neither expanded).
void AddAfterCommand(MacroEngine& engine, const std::string& line);
// @pad NAME WIDTH: the expanded value cut to WIDTH, spaces after it up to
// WIDTH.
void PadCommand(MacroEngine& engine, const std::string& line);
// @padch NAME WIDTH FILL: as @pad, with the fill byte.
void PadChCommand(MacroEngine& engine, const std::string& line);
// @leftpad NAME WIDTH: as @pad, with the spaces before the value.
void LeftPadCommand(MacroEngine& engine, const std::string& line);
// @leftpadch NAME WIDTH FILL: as @leftpad, with the fill byte.
void LeftPadChCommand(MacroEngine& engine, const std::string& line);
// @copy NAME START COUNT: COUNT bytes of the expanded value from position
// START (from 1; below 1 counts as 1).
void CopyCommand(MacroEngine& engine, const std::string& line);
// @centerch NAME WIDTH FILL: as @center, with the fill byte.
void CenterChCommand(MacroEngine& engine, const std::string& line);
// @center NAME WIDTH: the expanded value cut to WIDTH and centred in WIDTH
// (an odd surplus space goes to the right).
void CenterCommand(MacroEngine& engine, const std::string& line);
// @scale NAME A B C: (A / B) x C in extended precision, rounded to the
// nearest integer with halves to the even one; B = 0 counts as 1; a result
// outside the 32-bit signed range is clamped to it.
void ScaleCommand(MacroEngine& engine, const std::string& line);
// @numformat NAME: the macro's expanded value as a number with thousands
// separated by commas.
void NumFormatCommand(MacroEngine& engine, const std::string& line);
// @convsize NAME WIDTH: the macro's expanded value as a byte count in the
// first of b, K, M, G whose text fits in WIDTH characters (G in any case).
void ConvSizeCommand(MacroEngine& engine, const std::string& line);
// @length NAME TEXT: the length of the expanded rest.
void LengthCommand(MacroEngine& engine, const std::string& line);

struct MacroCommand {
  const char* name;
  void (*handler)(MacroEngine& engine, const std::string& line);
};

// The commands in the order in which a processor defines them.
extern const std::array<MacroCommand, 15> kMacroCommands;

}  // namespace tolkar
