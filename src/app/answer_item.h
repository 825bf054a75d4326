#pragma once

// A selected message: what the selection pass keeps of it (SelectedMessage,
// a few bytes, so that a base with many messages to answer costs little
// memory), and what its reply is made from (AnswerItem, read from the
// message again when it is answered, one at a time).

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "support/charset.h"
#include "support/date_time.h"
#include "support/fido_address.h"

namespace tolkar {

struct SelectedMessage {
  int32_t Number = 0;     // its message number
  int32_t Position = 0;   // the base's position of it (GetPosition)
  uint64_t MsgIdKey = 0;  // MsgIdKey of its MSGID (selection.h)
  // A reply to it is in the base already (written by a run that ended
  // before it could mark it): it is marked, not answered again.
  bool Answered = false;
};

// The answered message as its reply shows it: header fields and text in
// the area's character set, every 0x01 byte of the header fields and the
// MSGID shown as "@" (so that no field put at the start of a reply line
// makes a control line of it). Its text is held in part only: the first
// kHeadLines lines and the last kTailLines (where the Via, SEEN-BY and PATH
// lines are), each cut at 255 bytes; LinesLeftOut counts the lines between
// them.
struct OriginalMessage {
  static constexpr std::size_t kHeadLines = 390;
  static constexpr std::size_t kTailLines = 100;

  std::string Sender;
  std::string Receiver;
  std::string Subject;
  // Where it was written: the MSGID's address, else the origin line's,
  // else the header's.
  FidoAddress SenderAddress{};
  // Where it went, in a netmail area; Netmail false in an echo area.
  FidoAddress ReceiverAddress{};
  bool Netmail = false;
  MsgDateTime Written{};
  // Its MSGID's address and serial; empty when it has none.
  std::string MsgId;
  std::vector<std::string> Head;
  std::vector<std::string> Tail;
  int32_t LinesLeftOut = 0;
  // Whether its text, in the area's set, is UTF-8: then lines are measured
  // in characters, not bytes.
  bool Utf8 = false;
};

struct AnswerItem {
  // Stores copies of both texts, each cut at 255 bytes; the original is
  // known by its sender and MSGID only.
  AnswerItem(std::string sender_name, std::string msgid_line);

  // The From name of the message, in the case and spacing it is stored in.
  std::string SenderName;
  // The whole MSGID control line as found: 0x01, "MSGID:", a space, the
  // address and the serial.
  std::string MsgIdLine;
  // Where the message came from, as its format reads it (header, INTL,
  // FMPT, MSGID); a netmail reply goes there.
  FidoAddress SenderAddress{};
  // What the reply shows of the message.
  OriginalMessage Original;
};

// Reads the loaded message of `base` into an item: its sender, MSGID line
// and routing address, and everything the reply shows of it. When
// `area_set` is given and the message names another set in a CHRS line,
// its header fields and text are converted to the area's set ("?" for what
// the area's set cannot show); otherwise they are taken as they stand.
// `netmail`: the base is a netmail area. The text is read from its start;
// its position afterwards is not kept.
AnswerItem ReadAnswerItem(MessageBase& base, const Charset* area_set, bool netmail);

}  // namespace tolkar
