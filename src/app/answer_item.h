#pragma once

// One selected message to answer: who sent it and its MSGID control line.

#include <string>

namespace tolkar {

struct AnswerItem {
  // Stores copies of both texts, each cut at 255 bytes.
  AnswerItem(std::string sender_name, std::string msgid_line);

  // The From name of the message, in the case and spacing it is stored in.
  std::string SenderName;
  // The whole MSGID control line as found: 0x01, "MSGID:", a space, the
  // address and the serial.
  std::string MsgIdLine;
};

}  // namespace tolkar
