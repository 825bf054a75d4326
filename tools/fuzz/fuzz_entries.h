#pragma once

// The entry functions of the fuzz targets, kept apart from libFuzzer so that
// the ordinary test suite can replay every input that ever crashed one of
// them (tests/robustness) through exactly the same code.
//
// Base inputs are framed: the first byte holds options, the rest is a list
// of sections separated by kSectionMark, one section per file of the base.
//  - Squish: sections 0..2 are the .SQD, .SQI and .SQL files.
//  - JAM: sections 0..3 are the .JHR, .JDX, .JDT and .JLR files.
//  - *.MSG: every section is one entry of the base directory: its name up to
//    the first LF (only letters, digits, ".", "_" and "-" are kept), then
//    its bytes ("17.MSG\n<190-byte header and text>", "lastread\n...").
// A section whose bytes are exactly kDirectoryMark becomes a directory
// instead of a file; a section that is not there leaves its file missing.
// Option bit 0 gives the file names in lower case, bit 1 passes the base
// path with a trailing "." (Squish and JAM).
//
// Each entry returns 0; a fault shows as a crash or a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolkar::fuzz {

inline constexpr std::string_view kSectionMark = "\x1FTLK\x1F";
inline constexpr std::string_view kDirectoryMark = "\x1F" "DIR";

inline constexpr uint8_t kOptionLowerCase = 0x01;
inline constexpr uint8_t kOptionTrailingDot = 0x02;

enum class Format { kMsg, kSquish, kJam };

// Frames the files of a base into one input. For kMsg every file is a
// "name\nbytes" pair (see MsgSection).
std::string FrameBase(uint8_t options, const std::vector<std::string>& sections);
std::string MsgSection(const std::string& name, std::string_view bytes);
// Reads the files of a base directory into one input of `format`: for
// Squish and JAM `base_path` is the path without extension (the files are
// found without regard to case), for *.MSG the directory. Missing files
// end the list there (Squish, JAM) or are left out (*.MSG).
std::string FrameBaseFrom(Format format, const std::string& base_path);

// Splits a framed input: the options byte and the sections.
void SplitInput(std::string_view input, uint8_t& options, std::vector<std::string>& sections);

// Puts the base of `input` into a fresh directory, opens it through the
// factory and does with it what a run does: every message is opened, its
// mark tested and its names and MSGID read, then it is marked with the
// crash attribute, written back and closed; then one reply is composed and
// written by the run's own ComposeReply (to the first message with an
// MSGID, read as the answering reads it: its macros, "@quote" and
// "@showorig", in a CP866 area) and the base is closed. Then the
// same marking walk again on what that left, and a last walk that only
// reads. It traps when the base no longer opens, or when a message that
// opened in one walk no longer opens in the next or has other names,
// subject or attributes (the mark aside). With TOLKAR_FUZZ_SETTLED set in
// the environment it also checks that storing a message a second time
// changed nothing of it (stricter; for exploring by hand), and with
// TOLKAR_FUZZ_EXPLAIN set every trap first says what differed.
int RunBaseInput(Format format, const uint8_t* data, size_t size);

// The input is a configuration file. It is read with ReadConfiguration and
// its template lines are expanded as a reply to "John Smith" would expand
// them (data tokens are deleted: no data file is opened).
int RunConfigurationInput(const uint8_t* data, size_t size);

// The input is an address text for ParseAddress; an accepted address with
// no negative part is formatted and must parse back to itself.
int RunAddressInput(const uint8_t* data, size_t size);

// The input is the date text of a *.MSG header. The written form of what
// it reads has 19 characters and, when every field lies in its range,
// reads back as the same date and time.
int RunMsgDateInput(const uint8_t* data, size_t size);

// The entry of a target by its name ("msg", "squish", "jam",
// "configuration", "address", "msg_date"); none for an unknown name.
using Entry = int (*)(const uint8_t* data, size_t size);
Entry EntryByName(std::string_view name);

}  // namespace tolkar::fuzz
