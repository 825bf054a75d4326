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
  // Beyond "@maxreplies": left as it is, for a later run.
  bool Waiting = false;
  // Its MSGID is that of the selected message with this index in
  // RunState::Selected, found earlier in the walk (a copy a tosser stored
  // twice): it gets no reply of its own, and is marked once that one's is
  // written. -1 for none.
  int32_t SameAs = -1;
};

// What a dry run says of a message whose addressee is one of the "@to"
// names (or that cannot be read): what a run would do with it, and why.
enum class Verdict : uint8_t {
  kUnreadable,      // cannot be opened
  kMarked,          // skipped: marked already
  kExcludedSender,  // skipped: its sender matches "@twit"
  kOwnMessage,      // skipped: written by this robot
  kTooOld,          // skipped: older than "@maxage" days, or its date cannot be read
  kReplyToRobot,    // marked: a reply to this robot, never answered
  kNoMsgId,         // marked: it has no MSGID
  kSelected,        // the entry of RunState::Selected it became tells the rest
};

struct ListedMessage {
  int32_t Number = 0;
  std::string From, To;
  Verdict What = Verdict::kSelected;
  int32_t Status = 0;     // kUnreadable: the base's status
  int32_t Selected = -1;  // kSelected: its index in RunState::Selected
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
