#pragma once

// A FidoNet node address: zone, net, node and point as signed 16-bit numbers.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolkar {

struct FidoAddress {
  int16_t Zone = 0;
  int16_t Net = 0;
  int16_t Node = 0;
  int16_t Point = 0;

  friend bool operator==(const FidoAddress&, const FidoAddress&) = default;
};

void ClearAddress(FidoAddress& addr);

// Parses the full form zone:net/node.point and the short forms (net/node,
// node, .point), ignoring a leading "/" and a "@domain" suffix. On false the
// address is unchanged; on true only the fields the form names are changed.
bool ParseAddress(std::string_view text, FidoAddress& addr);

std::string FormatAddress3D(const FidoAddress& addr);  // z:n/f
std::string FormatAddress4D(const FidoAddress& addr);  // z:n/f.p, always
std::string FormatAddress(const FidoAddress& addr);    // 4D when Point != 0

// -1, 0 or 1, comparing zone, net, node, point in that order.
int32_t CompareAddress(const FidoAddress& a, const FidoAddress& b);

}  // namespace tolkar
