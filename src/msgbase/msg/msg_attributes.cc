/*
 * Maps single attribute codes to table rows by exact match, and edits the text of a flags line by
 * appending or cutting out one name.
 */
#include "msgbase/msg/msg_attributes.h"

#include <array>

#include "support/text.h"

namespace tolkar {

namespace {

// The second column skips 0x0400, so from code 0x0400 on it is twice the first.
constexpr std::array<MsgAttribute, 15> kMsgAttributeTable = {{
    {0x0001, 0x0001, "PVT"},
    {0x0002, 0x0002, "CRA"},
    {0x0004, 0x0004, "RCV"},
    {0x0008, 0x0008, "SNT"},
    {0x0010, 0x0010, "FIL"},
    {0x0020, 0x0020, ""},
    {0x0040, 0x0040, ""},
    {0x0080, 0x0080, "K/S"},
    {0x0100, 0x0100, ""},
    {0x0200, 0x0200, "HLD"},
    {0x0400, 0x0800, "FRQ"},
    {0x0800, 0x1000, "RRQ"},
    {0x1000, 0x2000, ""},
    {0x2000, 0x4000, ""},
    {0x4000, 0x8000, ""},
}};

}  // namespace

const MsgAttribute* FindMsgAttribute(uint32_t code) {
  // Higher bits are dropped: 0x10200 finds row 0x0200, while a combination such as 0x0003 gives
  // null.
  uint32_t low = code & 0xFFFF;
  for (const MsgAttribute& row : kMsgAttributeTable) {
    if (row.code == low) return &row;
  }
  return nullptr;
}

std::string EditFlagsLine(const std::string& line, bool found, std::string_view name, bool on) {
  std::string result = found ? line : std::string(kFlagsPrefix) + " ";
  if (on) {
    // A fresh line already ends in a space.
    if (found) result += ' ';
    result += name;
  } else {
    std::string needle = " " + std::string(name);
    std::size_t at = result.find(needle);
    if (at != std::string::npos) result.erase(at, needle.size());
  }
  return ClipText(std::move(result));
}

}  // namespace tolkar
