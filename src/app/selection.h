#pragma once

// The selection pass: which messages of the open base to answer.

#include <string>
#include <vector>

#include "app/run_state.h"

namespace tolkar {

// Whether `name`, upper-cased, matches at least one of the (already
// upper-cased) wildcard patterns, tried in order. An empty list matches
// nothing.
bool MatchesAny(const std::string& name, const std::vector<std::string>& patterns);

// Walks every message of state.Base in ascending number. A message that is
// not marked with the crash attribute, whose addressee matches ToList and
// whose sender matches no pattern of TwitList is selected: it is reported
// ("> encountered message from ..."), remembered in ItemList when it has an
// MSGID line ("? kludge MSGID is absent." otherwise), marked with the crash
// attribute and written back. A message that cannot be opened is reported
// with its number and the base's status and skipped.
void SelectMessages(RunState& state);

}  // namespace tolkar
