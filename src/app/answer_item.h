#pragma once

// A selected message: what the selection pass keeps of it (SelectedMessage,
// a few bytes, so that a base with many messages to answer costs little
// memory), and what its reply is made from (AnswerItem, read from the
// message again when it is answered).

#include <cstdint>
#include <string>

#include "support/fido_address.h"

namespace tolkar {

struct SelectedMessage {
  int32_t Number = 0;    // its message number
  int32_t Position = 0;  // the base's position of it (GetPosition)
  uint64_t MsgIdKey = 0;  // MsgIdKey of its MSGID (selection.h)
  // A reply to it is in the base already (written by a run that ended
  // before it could mark the message): it is marked, not answered again.
  bool Answered = false;
  // This run wrote its reply; it is marked once the replies are durable.
  bool Replied = false;
};

struct AnswerItem {
  // Stores copies of both texts, each cut at 255 bytes.
  AnswerItem(std::string sender_name, std::string msgid_line);

  // The From name of the message, in the case and spacing it is stored in.
  std::string SenderName;
  // The whole MSGID control line as found: 0x01, "MSGID:", a space, the
  // address and the serial.
  std::string MsgIdLine;
  // Where the message came from, as its format reads it (header, INTL,
  // FMPT, MSGID); a netmail reply goes there.
  FidoAddress SenderAddress{};
  // Its message number, for the report of a reply that cannot be written.
  int32_t Number = 0;
};

}  // namespace tolkar
