#include "app/answer_item.h"

#include <utility>

#include "support/text.h"

namespace tolkar {

AnswerItem::AnswerItem(std::string sender_name, std::string msgid_line)
    : SenderName(ClipText(std::move(sender_name))), MsgIdLine(ClipText(std::move(msgid_line))) {}

}  // namespace tolkar
