/*
 * Turns address text into four numbers and back, and orders addresses. Parsing cuts the text down
 * to digits and separators, then picks the form by which separators remain. Every check comes
 * before the first assignment, so rejected text leaves the caller's address alone.
 */
#include "support/fido_address.h"

#include "support/text.h"

namespace tolkar {

void ClearAddress(FidoAddress& addr) { addr = FidoAddress{}; }

bool ParseAddress(std::string_view text, FidoAddress& addr) {
  std::string t(text);
  if (t.empty()) return false;
  if (t.front() == '/') t.erase(0, 1);
  std::size_t at = t.find('@');
  if (at != std::string::npos) t.resize(at);  // the domain is dropped
  // "/" or "@domain" becomes empty only after the stripping above, and t.front() below needs a
  // character.
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == '/' || c == ':';
    if (!ok) return false;
  }

  const bool colon = t.find(':') != std::string::npos;
  const bool slash = t.find('/') != std::string::npos;
  if (colon && slash) {
    // Words count by position: 2:5020/1.3 gives 2, 5020, 1 and 3.
    const DelimiterSet all = MakeDelimiters(":/.");
    addr.Zone = StrToInt(ExtractWord(1, t, all));
    addr.Net = StrToInt(ExtractWord(2, t, all));
    addr.Node = StrToInt(ExtractWord(3, t, all));
    addr.Point = StrToInt(ExtractWord(4, t, all));
  } else if (colon) {
    // A zone and something without a node: accepted, nothing to take.
  } else if (slash) {
    const DelimiterSet net_only = MakeDelimiters("/");
    // The net is word 1 here too, so node and point are words 2 and 3: 1 and 3 in 5020/1.3.
    const DelimiterSet node_point = MakeDelimiters("/.");
    addr.Net = StrToInt(ExtractWord(1, t, net_only));
    addr.Node = StrToInt(ExtractWord(2, t, node_point));
    addr.Point = StrToInt(ExtractWord(3, t, node_point));
  } else if (t.front() == '.') {
    // Zone, net and node keep what the caller put there, so .7 is relative to that address.
    addr.Point = StrToInt(std::string_view(t).substr(1));
  } else {
    const DelimiterSet dot = MakeDelimiters(".");
    addr.Node = StrToInt(ExtractWord(1, t, dot));
    addr.Point = StrToInt(ExtractWord(2, t, dot));
  }
  return true;
}

std::string FormatAddress3D(const FidoAddress& addr) {
  return LongToStr(addr.Zone) + ":" + LongToStr(addr.Net) + "/" + LongToStr(addr.Node);
}

std::string FormatAddress4D(const FidoAddress& addr) {
  return FormatAddress3D(addr) + "." + LongToStr(addr.Point);
}

std::string FormatAddress(const FidoAddress& addr) {
  return addr.Point != 0 ? FormatAddress4D(addr) : FormatAddress3D(addr);
}

int32_t CompareAddress(const FidoAddress& a, const FidoAddress& b) {
  const int16_t fa[] = {a.Zone, a.Net, a.Node, a.Point};
  const int16_t fb[] = {b.Zone, b.Net, b.Node, b.Point};
  // The first field that differs decides: 2:5020/1.9 sorts before 2:5020/2, since node 1 < 2.
  for (int i = 0; i < 4; ++i) {
    if (fa[i] < fb[i]) return -1;
    if (fa[i] > fb[i]) return 1;
  }
  return 0;
}

}  // namespace tolkar
