/*
 * Carries out the macro commands that set, join, pad, cut, measure and calculate text macros. The
 * table pairs each command name with its function, which receives the engine and the whole command
 * line. Word 2 names the target, and further words or the rest of the line supply arguments.
 * Commands that calculate a result expand their input through the engine first and store by name
 * through StoreResult, because an expansion may change the macros meanwhile. Apart from @assign,
 * which defines its target, and @destroy, they do nothing when no text macro has that name.
 */
#include "template/macro_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "support/text.h"
#include "template/macro_engine.h"

namespace tolkar {

// The size is part of the type: a new entry needs a larger number here and in the declaration, and
// a number too large would leave entries with a null function.
const std::array<MacroCommand, 15> kMacroCommands = {{
    {"@assign", AssignCommand},
    {"@destroy", DestroyCommand},
    {"@addb", AddBeforeCommand},
    {"@addf", AddAfterCommand},
    {"@pad", PadCommand},
    {"@padch", PadChCommand},
    {"@leftpad", LeftPadCommand},
    {"@leftpadch", LeftPadChCommand},
    {"@copy", CopyCommand},
    {"@centerch", CenterChCommand},
    {"@center", CenterCommand},
    {"@scale", ScaleCommand},
    {"@numformat", NumFormatCommand},
    {"@convsize", ConvSizeCommand},
    {"@length", LengthCommand},
}};

namespace {

const DelimiterSet& SpaceOnly() {
  static const DelimiterSet set = MakeDelimiters(" ");
  return set;
}

std::string Word(unsigned k, const std::string& line) { return ExtractWord(k, line, SpaceOnly()); }

// Skips two spaces, not two words, so further spaces belong to the text: "@assign X  a" yields "
// a".
std::string Rest(const std::string& line) { return RestAfterSpaces(line, 2); }

int32_t Number(MacroEngine& engine, unsigned k, const std::string& line) {
  // The word is picked before it is expanded, so spaces in the expansion cannot shift the later
  // arguments. Text that StrToLong does not accept counts as 0.
  return StrToLong(engine.ExpandNested(Word(k, line)));
}

// A missing or empty fill word would give the byte 0, which must never reach
// a message text; a space is used instead.
char Fill(MacroEngine& engine, unsigned k, const std::string& line) {
  const char c = FirstChar(engine.ExpandNested(Word(k, line)));
  return c == '\0' ? ' ' : c;
}

unsigned ClampToText(int32_t v) {
  // Clamped while still signed, because a negative number cast to unsigned would become a huge
  // width: -5 gives 0 and 300 gives 255.
  return static_cast<unsigned>(std::clamp<int32_t>(v, 0, static_cast<int32_t>(kMaxText)));
}

// The target's value expanded. The value is copied first: the expansion may
// run commands that change or remove the target.
std::string ExpandedValue(MacroEngine& engine, const MacroDef& target) {
  const std::string value = target.Value;
  return engine.ExpandNested(value);
}

// Stores a result in the target. The target is looked up again by name: the
// expansions that produced the result may have removed or replaced it, and
// then the current definition of that name (if still a text macro) receives
// the result.
void StoreResult(MacroEngine& engine, const std::string& name, const std::string& value) {
  engine.SetValue(engine.FindKind(name, kMacroKindText), ClipText(value));
}

// Names the side where the text stands, not the side that is filled: @pad uses kLeft and fills on
// the right, @leftpad uses kRight.
enum class Align { kLeft, kRight, kCenter };

void PadFamily(MacroEngine& engine, const std::string& line, Align align, bool with_fill) {
  const std::string name = Word(2, line);
  const MacroDef* target = engine.FindKind(name, kMacroKindText);
  if (target == nullptr) return;
  // The target pointer is not used after this line, as expanding may remove the macro; from here
  // on only the name counts.
  const std::string value = ExpandedValue(engine, *target);
  const unsigned width = ClampToText(Number(engine, 3, line));
  const char fill = with_fill ? Fill(engine, 4, line) : ' ';
  // The padding functions never shorten, so the cut is made here and the result has exactly width
  // bytes: "abcdef" in width 4 becomes "abcd", and width 0 empties the macro.
  const std::string cut = value.substr(0, std::min<size_t>(width, value.size()));
  std::string result;
  switch (align) {
    case Align::kLeft:
      result = PadCh(cut, fill, width);
      break;
    case Align::kRight:
      result = LeftPadCh(cut, fill, width);
      break;
    case Align::kCenter:
      result = CenterCh(cut, fill, width);
      break;
  }
  StoreResult(engine, name, result);
}

// (a / b) * c rounded to the nearest integer, a half to the even neighbour,
// clamped to the 32-bit signed range.
int32_t Scale(int32_t a, int32_t b, int32_t c) {
  // A zero divisor counts as 1, so the result is then a * c.
  if (b == 0) b = 1;
  const long double x = (static_cast<long double>(a) / static_cast<long double>(b)) *
                        static_cast<long double>(c);
  if (std::isnan(x)) return 0;
  long double r = std::floor(x);
  const long double frac = x - r;
  // 5 / 2 * 1 is 2.5, whose floor 2 is even and stays; 7 / 2 * 1 is 3.5, whose floor 3 is odd and
  // goes up to 4. For -2.5 the floor is -3, and the same test gives -2.
  if (frac > 0.5L || (frac == 0.5L && std::fmod(r, 2.0L) != 0.0L)) r += 1.0L;
  constexpr long double lo = std::numeric_limits<int32_t>::min();
  constexpr long double hi = std::numeric_limits<int32_t>::max();
  // The range is checked before the cast, since converting a floating value outside int32_t is
  // undefined.
  if (r < lo) return std::numeric_limits<int32_t>::min();
  if (r > hi) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

}  // namespace

void AssignCommand(MacroEngine& engine, const std::string& line) {
  // The text is stored unexpanded; macros inside it are expanded when a command such as @pad works
  // on the value.
  engine.Define(Word(2, line), Rest(line), kMacroKindText);
}

void DestroyCommand(MacroEngine& engine, const std::string& line) {
  engine.Remove(Word(2, line));
}

void AddBeforeCommand(MacroEngine& engine, const std::string& line) {
  MacroDef* target = engine.FindKind(Word(2, line), kMacroKindText);
  if (target == nullptr) return;
  // No expansion runs between the lookup and this use, so the pointer still holds. Past 255 bytes
  // the end of the old value is lost, whereas @addf loses the end of the added text.
  engine.SetValue(target, ClipText(Rest(line) + target->Value));
}

void AddAfterCommand(MacroEngine& engine, const std::string& line) {
  MacroDef* target = engine.FindKind(Word(2, line), kMacroKindText);
  if (target == nullptr) return;
  engine.SetValue(target, ClipText(target->Value + Rest(line)));
}

void PadCommand(MacroEngine& engine, const std::string& line) {
  PadFamily(engine, line, Align::kLeft, false);
}

void PadChCommand(MacroEngine& engine, const std::string& line) {
  PadFamily(engine, line, Align::kLeft, true);
}

void LeftPadCommand(MacroEngine& engine, const std::string& line) {
  PadFamily(engine, line, Align::kRight, false);
}

void LeftPadChCommand(MacroEngine& engine, const std::string& line) {
  PadFamily(engine, line, Align::kRight, true);
}

void CenterCommand(MacroEngine& engine, const std::string& line) {
  PadFamily(engine, line, Align::kCenter, false);
}

void CenterChCommand(MacroEngine& engine, const std::string& line) {
  PadFamily(engine, line, Align::kCenter, true);
}

void CopyCommand(MacroEngine& engine, const std::string& line) {
  const std::string name = Word(2, line);
  const MacroDef* target = engine.FindKind(name, kMacroKindText);
  if (target == nullptr) return;
  const std::string value = ExpandedValue(engine, *target);
  // Positions count from 1, and a zero or negative start is raised to 1.
  const unsigned start = std::max(1u, ClampToText(Number(engine, 3, line)));
  const unsigned count = ClampToText(Number(engine, 4, line));
  std::string result;
  // The test keeps substr from throwing on a start behind the end, which leaves the result empty.
  // A count that is too large stops at the end of the value: start 3 and count 2 take "cd" from
  // "abcdef".
  if (start <= value.size()) result = value.substr(start - 1, count);
  StoreResult(engine, name, result);
}

void ScaleCommand(MacroEngine& engine, const std::string& line) {
  const std::string name = Word(2, line);
  if (engine.FindKind(name, kMacroKindText) == nullptr) return;
  const int32_t a = Number(engine, 3, line);
  const int32_t b = Number(engine, 4, line);
  const int32_t c = Number(engine, 5, line);
  StoreResult(engine, name, LongToStr(Scale(a, b, c)));
}

void NumFormatCommand(MacroEngine& engine, const std::string& line) {
  const std::string name = Word(2, line);
  if (engine.FindKind(name, kMacroKindText) == nullptr) return;
  // Word 2 serves twice: as written it names the target, and expanded it gives the number to
  // format.
  StoreResult(engine, name, FormatThousands(Number(engine, 2, line)));
}

void ConvSizeCommand(MacroEngine& engine, const std::string& line) {
  const std::string name = Word(2, line);
  if (engine.FindKind(name, kMacroKindText) == nullptr) return;
  const int32_t bytes = Number(engine, 2, line);
  const int32_t width = Number(engine, 3, line);
  static constexpr char kUnits[] = {'b', 'K', 'M', 'G'};
  int32_t n = bytes;
  std::string result;
  for (size_t unit = 0; unit < sizeof kUnits; ++unit) {
    // Divides the previous quotient, dropping the fraction each time. 1536000 with width 6 is
    // first "1,536,000b", too long, and then "1,500K", which fits.
    if (unit > 0) n /= 1024;
    result = FormatThousands(n) + kUnits[unit];
    // Compared as signed, so a negative width fits nothing instead of turning into a huge one. If
    // no unit fits, the G form is stored although it is wider.
    if (static_cast<int64_t>(result.size()) <= width) break;
  }
  StoreResult(engine, name, result);
}

void LengthCommand(MacroEngine& engine, const std::string& line) {
  const std::string name = Word(2, line);
  if (engine.FindKind(name, kMacroKindText) == nullptr) return;
  // Measures the expanded rest of the line in bytes, spaces included, not the target's old value:
  // "@length N ab c" stores 4.
  const std::string text = engine.ExpandNested(Rest(line));
  StoreResult(engine, name, LongToStr(static_cast<int32_t>(text.size())));
}

}  // namespace tolkar
