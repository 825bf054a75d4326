#include "msgbase/factory.h"

#include "msgbase/jam/jam_message_base.h"
#include "msgbase/msg/fido_message_base.h"
#include "msgbase/squish/squish_message_base.h"

namespace tolkar {

int32_t LastOpenStatus = kNoBaseStatus;

void ParseBaseSpec(const std::string& spec, BaseKind& kind, std::string& path) {
  if (spec.empty()) {
    kind = BaseKind::None;
    return;
  }
  switch (spec[0]) {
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
  path = kind == BaseKind::None ? spec : spec.substr(1);
}

bool CreateBase(std::unique_ptr<MessageBase>& base, const std::string& spec) {
  base.reset();
  LastOpenStatus = kNoBaseStatus;
  if (spec.empty()) return false;
  BaseKind kind = BaseKind::None;
  std::string path;
  ParseBaseSpec(spec, kind, path);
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

bool OpenBase(std::unique_ptr<MessageBase>& base, const std::string& spec) {
  if (!CreateBase(base, spec)) return false;
  BaseKind kind = BaseKind::None;
  std::string path;
  ParseBaseSpec(spec, kind, path);
  if (base->Open(path)) return true;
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
