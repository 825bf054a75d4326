#include "app/selection.h"

#include "support/runtime.h"
#include "support/text.h"

namespace tolkar {

bool MatchesAny(const std::string& name, const std::vector<std::string>& patterns) {
  const std::string upper = UpperCase(name);
  for (const std::string& pattern : patterns) {
    if (WildMatch(upper, pattern)) return true;
  }
  return false;
}

namespace {

void Select(RunState& state, MessageBase& base) {
  const std::string from = base.GetFrom();
  const std::string to = base.GetTo();
  ConsoleWrite("> encountered message from \"" + from + "\" to \"" + to + "\"\r\n");
  std::string msgid;
  if (base.FindLine("\x01MSGID:", msgid)) {
    state.ItemList.emplace_back(from, msgid);
  } else {
    ConsoleWrite("? kludge MSGID is absent.\r\n");
  }
  // A failed rewrite leaves the message unmarked; a later run may select it
  // again. Nothing is reported for it.
  base.SetAttribute(AttrCrash, true);
  base.WriteMessage();
}

}  // namespace

void SelectMessages(RunState& state) {
  MessageBase& base = *state.Base;
  base.SeekFrom(1);
  while (base.SeekFound()) {
    if (!base.OpenMessage()) {
      ConsoleWrite("Unable to open message " + HexLong(static_cast<uint32_t>(base.CurrentNumber())) +
                   ", rc=#" + HexLong(static_cast<uint32_t>(base.Status)) + "\r\n");
      base.SeekNext();
      continue;
    }
    // The mark is tested before the names, and the addressee before the
    // sender: marked messages and those of excluded senders pass silently.
    if (!base.HasAttribute(AttrCrash) && MatchesAny(base.GetTo(), state.ToList) &&
        !MatchesAny(base.GetFrom(), state.TwitList)) {
      Select(state, base);
    }
    base.CloseMessage();
    base.SeekNext();
  }
}

}  // namespace tolkar
