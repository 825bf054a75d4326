#pragma once

// The configuration file reader.

#include <string>

#include "app/run_state.h"

namespace tolkar {

// Includes nest at most this deep: a file included by a file included ...
// by the configuration, eight files below it.
inline constexpr int kMaxIncludeDepth = 8;

// Reads the configuration file `file_name` into `state`. Lines that begin
// with ";" are comments; lines that begin with "@base", "@subj", "@to",
// "@twit", "@from", "@data", "@netmail", "@origin", "@log", "@include",
// "@serials" or "@charset"
// (compared exactly, only that prefix, tried in this order) are keywords
// whose value starts after one separator character, whatever it is; every
// other line, the empty one included, is a template line. Values are taken
// as they stand; "@to" and "@twit" values are upper-cased and accumulate,
// the others keep the value of their last line; the value of "@netmail" is
// ignored.
//
// "@include FILE" reads FILE in place of the line, by the same rules: a
// relative FILE starts at the directory of the file that names it. An
// include that cannot be read, that is not a plain file, that would read a
// file being read already (a loop) or that goes deeper than
// kMaxIncludeDepth is an error; the line is skipped and reading goes on.
//
// "@charset NAME" names the area's character set (support/charset.h).
// When it is an 8-bit set and the texts of the configuration (patterns,
// the "@from" name, subject, origin text, template lines; not paths and
// comments) are UTF-8, they are converted to it, "?" for what it cannot
// show, before the patterns are upper-cased. Warned about, with the file
// and line: a "@charset" name that is not known, UTF-8 texts without
// "@charset" (they do not match names written in an 8-bit set), texts that
// are not UTF-8 in an area whose set is.
//
// Nothing is printed. What is wrong with the configuration is noted in
// state.Config.Diagnostics, each with the file and line it is about:
//  - errors that refuse the run (state.Config.Refused): no "@from" line, an
//    "@from" address that is not zone:net/node[.point] with every part in
//    0..32767 and a zone of at least 1, an "@from" without a name, a failed
//    include;
//  - an error that does not refuse it: no "@base" line (the base open then
//    fails, exit 253);
//  - warnings: no "@to" or "@subj" line, a value that ends in blanks, an
//    "@from" name that begins with a blank, a line that would be a keyword
//    in lower case or without the blanks before it ("@Base", "  @to"), a
//    line whose first word begins with "@" and is neither a keyword nor a
//    name of the template language (the engine's macros and commands,
//    kReplyTemplateNames, the data token, a name an "@assign" line defined
//    before it), which goes into every reply as text.
// state.Config also tells where the last "@base", "@data" and "@log" lines
// stood.
//
// When the file itself cannot be opened, returns false with the errno in
// state.Config.OpenError; nothing of the file has been read then.
bool ReadConfiguration(const std::string& file_name, RunState& state);

}  // namespace tolkar
