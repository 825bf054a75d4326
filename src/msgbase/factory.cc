/*
 * Turns a specifier string into a message base object of the matching format and, on request,
 * opens it. OpenBase gets the object from CreateBase, then parses the specifier again for the path
 * it hands to Open. The caller's unique_ptr owns the object throughout, and whatever it held is
 * destroyed at the start of an attempt, even when the specifier proves unusable.
 */
#include "msgbase/factory.h"

#include "msgbase/jam/jam_message_base.h"
#include "msgbase/msg/fido_message_base.h"
#include "msgbase/squish/squish_message_base.h"

namespace tolkar {

// Still kNoBaseStatus after a successful open, so success shows only in OpenBase's result.
int32_t LastOpenStatus = kNoBaseStatus;

void ParseBaseSpec(const std::string& specifier, BaseKind& kind, std::string& path) {
  if (specifier.empty()) {
    kind = BaseKind::None;
    return;
  }
  switch (specifier[0]) {
    case 'J':
    case 'j':
      kind = BaseKind::Jam;
      break;
    case 'F':
    case 'f':
    case 'M':
    case 'm':
    case '*':
      kind = BaseKind::Fido;
      break;
    case 'S':
    case 's':
      kind = BaseKind::Squish;
      break;
    default:
      kind = BaseKind::None;
      break;
  }
  // Just the format letter is cut: "Jbase/echo" gives Jam and "base/echo", while "xbase" gives
  // None and stays whole.
  path = kind == BaseKind::None ? specifier : specifier.substr(1);
}

bool CreateBase(std::unique_ptr<MessageBase>& base, const std::string& specifier) {
  base.reset();
  LastOpenStatus = kNoBaseStatus;
  if (specifier.empty()) return false;
  BaseKind kind = BaseKind::None;
  std::string path;
  ParseBaseSpec(specifier, kind, path);
  switch (kind) {
    case BaseKind::Jam:
      base = std::make_unique<JamMessageBase>();
      return true;
    case BaseKind::Fido:
      base = std::make_unique<FidoMessageBase>();
      return true;
    case BaseKind::Squish:
      base = std::make_unique<SquishMessageBase>();
      return true;
    case BaseKind::None:
      break;
  }
  return false;
}

bool OpenBase(std::unique_ptr<MessageBase>& base, const std::string& specifier) {
  if (!CreateBase(base, specifier)) return false;
  BaseKind kind = BaseKind::None;
  std::string path;
  ParseBaseSpec(specifier, kind, path);
  if (base->Open(path)) return true;
  // Copied first, because DisposeBase destroys the object that holds the status.
  LastOpenStatus = base->Status;
  DisposeBase(base);
  return false;
}

bool DisposeBase(std::unique_ptr<MessageBase>& base) {
  const bool had = base != nullptr;
  base.reset();
  return had;
}

bool CloseBase(std::unique_ptr<MessageBase>& base) {
  if (!base) return false;
  base->Close();
  return DisposeBase(base);
}

}  // namespace tolkar
