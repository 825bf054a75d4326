#pragma once

// Process-level services: the console, run-time error 217 and the
// pseudo-random generator of the data-line draw.

#include <cstdint>
#include <functional>
#include <random>
#include <string_view>

namespace tolkar {

// Writes the bytes to file descriptor 1 as they are, unbuffered (write(2)).
void ConsoleWrite(std::string_view text);
// Tests may divert the console; an empty function restores file descriptor 1.
void SetConsoleSink(std::function<void(std::string_view)> sink);
// While silenced, ConsoleWrite writes nothing at all, wherever the console
// goes (the quiet mode: nothing on standard output).
void SilenceConsole(bool silenced);
// The same for standard error (file descriptor 2), where warnings go, so
// that the console lines on standard output stay as they are.
void ErrorWrite(std::string_view text);
void SetErrorSink(std::function<void(std::string_view)> sink);

// Prints "Runtime error 217\r\n" and exits with 217: an operation that the
// object's class does not provide was called.
[[noreturn]] void RunTimeError217();

// The generator used by the data-line draw; seeded once per run.
std::mt19937& RandomGenerator();
void SeedRandomFromTime();
void SeedRandom(uint32_t seed);
// A uniform draw from lo..hi inclusive.
int32_t RandomInRange(int32_t lo, int32_t hi);

}  // namespace tolkar
