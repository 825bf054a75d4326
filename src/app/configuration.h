#pragma once

// The configuration file reader.

#include <string>

#include "app/run_state.h"

namespace tolkar {

// Reads the configuration file `file_name` into `state`. Lines that begin
// with ";" are comments; lines that begin with "@base", "@subj", "@to",
// "@twit", "@from", "@data", "@netmail", "@origin" or "@log" (compared
// exactly, only that prefix, tried in this order) are keywords whose value
// starts after one separator character, whatever it is; every other line,
// the empty one included, is a template line. Values are taken as they
// stand; "@to" and "@twit" values are upper-cased and accumulate, the others
// keep the value of their last line; the value of "@netmail" is ignored.
//
// A configuration that cannot work as meant is run all the same, with one
// warning line each on standard error (ErrorWrite): no "@to" line, no
// "@from" line or one whose address does not parse or that has no comma
// before the name, no "@subj" line, a value that ends in blanks.
//
// When the file cannot be opened, writes "Unable to open " + file_name +
// ", rc=#" + the errno in eight hex digits (no line end) and returns false;
// nothing of the file has been read then.
bool ReadConfiguration(const std::string& file_name, RunState& state);

}  // namespace tolkar
