#pragma once

// The configuration file reader.

#include <string>

#include "app/run_state.h"

namespace tolkar {

// Reads the configuration file `file_name` into `state`. Lines that begin
// with ";" are comments; lines that begin with "@base", "@subj", "@to",
// "@twit", "@from", "@data", "@netmail", "@origin", "@log" or "@charset"
// (compared exactly, only that prefix, tried in this order) are keywords
// whose value starts after one separator character, whatever it is; every
// other line, the empty one included, is a template line. Values are taken
// as they stand; "@to" and "@twit" values are upper-cased and accumulate,
// the others keep the value of their last line; the value of "@netmail" is
// ignored.
//
// "@charset NAME" names the area's character set (support/charset.h).
// When it is an 8-bit set and the texts of the configuration (patterns,
// the "@from" name, subject, origin text, template lines; not paths and
// comments) are UTF-8, they are converted to it, "?" for what it cannot
// show, before the patterns are upper-cased.
//
// A configuration that cannot work as meant is run all the same, with one
// warning line each on standard error (ErrorWrite): no "@to" line, no
// "@from" line or one whose address does not parse or that has no comma
// before the name, no "@subj" line, a value that ends in blanks; with the
// file and line: a "@charset" name that is not known, UTF-8 texts without
// "@charset" (they do not match names written in an 8-bit set), texts
// that are not UTF-8 in an area whose set is.
//
// When the file cannot be opened, writes "Unable to open " + file_name +
// ", rc=#" + the errno in eight hex digits (no line end) and returns false;
// nothing of the file has been read then.
bool ReadConfiguration(const std::string& file_name, RunState& state);

}  // namespace tolkar
