#pragma once

// How the interface's attribute masks map onto the attribute word of a
// *.MSG header, and the FLAGS control line that mirrors the named ones.
//
// Up to 0x0200 the header bit equals the interface mask; from 0x0400 on it
// is the mask shifted one place up (so header bit 0x0400 is never used).
// Masks outside the table (0x8000, scanned, among them) are not stored.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolkar {

struct MsgAttribute {
  uint32_t code;          // interface mask
  uint16_t bit;           // header bit
  std::string_view name;  // FLAGS name, empty when the row has none
};

// The prefix that finds the FLAGS line (0x01 "FLAGS").
inline constexpr std::string_view kFlagsPrefix = "\x01" "FLAGS";

// The row for `code`, matched on its low 16 bits; nullptr when unmapped.
const MsgAttribute* FindMsgAttribute(uint32_t code);

// The FLAGS line after turning `name` on or off. `line` is the FLAGS line
// found in the text, or empty when `found` is false. Turning on appends a
// blank and the name (or starts the line "\x01FLAGS " + name); turning off
// removes the first blank followed by the name. The result is cut at 255
// bytes.
std::string EditFlagsLine(const std::string& line, bool found, std::string_view name, bool on);

// A FLAGS line shorter than this names nothing and is removed.
inline constexpr std::size_t kMinFlagsLine = 8;

}  // namespace tolkar
