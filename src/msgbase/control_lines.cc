// The control-line operations of MessageBase: finding, replacing, deleting
// and inserting lines of the current text, and the address control lines
// (MSGID, INTL, FMPT, TOPT) and the origin line built on them.
//
// Edits keep the text in one piece (SpliceText): the part behind the edited
// place is saved into a temporary MemoryFile, the new line is written, and
// the saved part is copied back after it.

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "support/date_time.h"
#include "support/fido_address.h"
#include "support/file_hooks.h"
#include "support/text.h"

namespace tolkar {

namespace {

constexpr char kKludge = '\x01';

// Octal escapes: "\x01FMPT" would read as the byte 0x1F followed by "MPT".
const char kMsgIdPrefix[] = "\001MSGID:";
const char kIntlPrefix[] = "\001INTL";
const char kFmptPrefix[] = "\001FMPT";
const char kToptPrefix[] = "\001TOPT";

// The origin line without its text; the text goes in at kOriginTextAt.
const char kOriginHead[] = " * Origin:  (";
constexpr std::size_t kOriginTextAt = 11;
constexpr std::size_t kOriginMax = 79;

const DelimiterSet& Spaces() {
  static const DelimiterSet spaces = MakeDelimiters(" ");
  return spaces;
}

bool StartsWith(const std::string& line, const char* prefix) {
  return line.compare(0, std::strlen(prefix), prefix) == 0;
}

// The line buffer of the editing operations, on the heap.
std::vector<char> EditBuffer() { return std::vector<char>(kEditLineBuffer, '\0'); }

// Puts `line` (with its CR; nothing when null) in the place of the bytes
// from `start` up to `end` of the text: what follows `end` is saved, the
// line written at `start`, the saved part copied behind it and the text cut
// there.
void SpliceText(MessageBase& base, int32_t start, int32_t end, const char* line) {
  std::unique_ptr<FileObject> rest = NewMemoryFileHook(kTextSizeHint);
  if (!rest) return;
  FileObject& text = *base.GetText();
  const int32_t size = base.TextSize();
  base.TextSeek(end);
  if (size > end) rest->CopyFrom(text, static_cast<uint32_t>(size - end));
  base.TextSeek(start);
  if (line != nullptr) base.WriteLineRaw(line);
  rest->Seek(0);
  text.CopyFrom(*rest, static_cast<uint32_t>(rest->GetSize()));
  base.TextTruncate();
}

}  // namespace

bool MessageBase::FindLineRaw(const char* prefix, char* buf, uint16_t size) {
  if (size > 0) buf[0] = '\0';
  if (!HasText()) return false;
  const std::size_t n = std::strlen(prefix);
  TextSeek(0);
  while (!TextEnd()) {
    FoundStart = TextPos();
    ReadLineRaw(buf, size);
    // strncmp stops at the line's NUL, so a line shorter than the prefix
    // does not match.
    if (size > 0 && std::strncmp(buf, prefix, n) == 0) {
      FoundEnd = TextPos();
      return true;
    }
  }
  return false;
}

bool MessageBase::FindLine(const std::string& prefix, std::string& line) {
  std::array<char, kFindLineBuffer> buf;
  const bool found = FindLineRaw(prefix.c_str(), buf.data(), kFindLineBuffer - 1);
  line.assign(buf.data());
  return found;
}

void MessageBase::ReplaceLineRaw(const char* prefix, const char* line) {
  if (!HasText()) return;
  std::vector<char> buf = EditBuffer();
  if (!FindLineRaw(prefix, buf.data(), kEditLineBuffer)) {
    InsertKludgeRaw(line);
    return;
  }
  SpliceText(*this, FoundStart, FoundEnd, line);
}

void MessageBase::ReplaceLine(const std::string& prefix, const std::string& line) {
  ReplaceLineRaw(prefix.c_str(), line.c_str());
}

void MessageBase::DeleteLineRaw(const char* prefix) {
  if (!HasText()) return;
  std::vector<char> buf = EditBuffer();
  if (!FindLineRaw(prefix, buf.data(), kEditLineBuffer)) return;
  SpliceText(*this, FoundStart, FoundEnd, nullptr);
}

void MessageBase::DeleteLine(const std::string& prefix) { DeleteLineRaw(prefix.c_str()); }

int32_t MessageBase::KludgeEndPos() {
  if (!HasText()) return 0;
  int32_t result = TextSize();
  std::vector<char> buf = EditBuffer();
  bool seen = false;
  TextSeek(0);
  while (!TextEnd()) {
    const int32_t p = TextPos();
    ReadLineRaw(buf.data(), kEditLineBuffer);
    if (buf[0] == kKludge) {
      seen = true;
    } else if (seen) {
      result = p;
      break;
    }
  }
  return result;
}

void MessageBase::InsertKludgeRaw(const char* line) {
  if (!HasText()) return;
  const int32_t p = KludgeEndPos();
  const int32_t size = TextSize();
  if (p >= size) {
    // Appended at the end: when the last line has no line end, one CR
    // first, so that the control line is not glued onto it. A LF ends a
    // line only right after a CR.
    if (size > 0) {
      char tail[2] = {'\0', '\0'};
      const int32_t from = size >= 2 ? size - 2 : size - 1;
      TextSeek(from);
      TextRead(size >= 2 ? tail : tail + 1, static_cast<uint16_t>(size - from));
      const char last = tail[1];
      const bool line_end = last == '\r' || last == '\0' || (last == '\n' && tail[0] == '\r');
      if (!line_end) {
        TextSeek(size);
        const char cr = '\r';
        TextWrite(&cr, 1);
      }
    }
    TextSeek(TextSize());
    WriteLineRaw(line);
    return;
  }
  SpliceText(*this, p, p, line);
}

void MessageBase::InsertKludge(const std::string& line) { InsertKludgeRaw(line.c_str()); }

// ---------------------------------------------------------------------------
// Address control lines.

void MessageBase::SetOrigAddress(const FidoAddress& addr, bool fresh_msgid) {
  if (!HasText()) return;
  std::string serial;
  std::string old;
  if (!fresh_msgid && FindLine(kMsgIdPrefix, old)) serial = ExtractWord(3, old, Spaces());
  // A MSGID without a serial gets a fresh one rather than none.
  if (serial.empty()) serial = NewMsgSerial();
  ReplaceLine(kMsgIdPrefix, std::string(kMsgIdPrefix) + " " + FormatAddress(addr) + " " + serial);

  if (HasTypeFlag(TypeNetmail)) {
    FidoAddress dest;
    GetDestAddress(dest);
    ReplaceLine(kIntlPrefix, std::string(kIntlPrefix) + " " + FormatAddress3D(dest) + " " +
                                 FormatAddress3D(addr));
    if (addr.Point == 0) {
      DeleteLine(kFmptPrefix);
    } else {
      ReplaceLine(kFmptPrefix, std::string(kFmptPrefix) + " " + LongToStr(addr.Point));
    }
  }
}

void MessageBase::SetDestAddress(const FidoAddress& addr) {
  if (!HasText() || !HasTypeFlag(TypeNetmail)) return;
  FidoAddress orig;
  GetOrigAddress(orig);
  ReplaceLine(kIntlPrefix,
              std::string(kIntlPrefix) + " " + FormatAddress3D(addr) + " " + FormatAddress3D(orig));
  if (addr.Point == 0) {
    DeleteLine(kToptPrefix);
  } else {
    ReplaceLine(kToptPrefix, std::string(kToptPrefix) + " " + LongToStr(addr.Point));
  }
}

void MessageBase::SetAddresses(const FidoAddress& orig, const FidoAddress& dest, bool fresh_msgid) {
  SetOrigAddress(orig, fresh_msgid);
  SetDestAddress(dest);
}

// The lines that the address scans look at: the first line of the text and
// every control line. The whole text is scanned, so later lines override
// earlier ones.
namespace {

template <typename Visit>
void ScanAddressLines(MessageBase& base, Visit visit) {
  base.TextSeek(0);
  bool first = true;
  while (!base.TextEnd()) {
    const std::string line = base.ReadLine();
    if (first || (!line.empty() && line[0] == kKludge)) visit(line);
    first = false;
  }
}

}  // namespace

void MessageBase::GetOrigAddress(FidoAddress& addr) {
  if (!HasText()) return;
  ScanAddressLines(*this, [&](const std::string& line) { ParseOrigLine(line, addr); });
}

void MessageBase::GetDestAddress(FidoAddress& addr) {
  if (!HasText()) return;
  ScanAddressLines(*this, [&](const std::string& line) { ParseDestLine(line, addr); });
}

void MessageBase::GetAddresses(FidoAddress& orig, FidoAddress& dest) {
  if (!HasText()) return;
  ScanAddressLines(*this, [&](const std::string& line) {
    ParseOrigLine(line, orig);
    ParseDestLine(line, dest);
  });
}

void MessageBase::ParseOrigLine(const std::string& line, FidoAddress& addr) {
  if (StartsWith(line, kMsgIdPrefix)) ParseAddress(ExtractWord(2, line, Spaces()), addr);
  if (StartsWith(line, kIntlPrefix)) {
    const int16_t point = addr.Point;
    ParseAddress(ExtractWord(3, line, Spaces()), addr);
    addr.Point = point;
  } else if (StartsWith(line, kFmptPrefix)) {
    addr.Point = StrToInt(ExtractWord(2, line, Spaces()));
  }
}

void MessageBase::ParseDestLine(const std::string& line, FidoAddress& addr) {
  if (StartsWith(line, kIntlPrefix)) {
    const int16_t point = addr.Point;
    ParseAddress(ExtractWord(2, line, Spaces()), addr);
    addr.Point = point;
  } else if (StartsWith(line, kToptPrefix)) {
    addr.Point = StrToInt(ExtractWord(2, line, Spaces()));
  }
}

void MessageBase::WriteOriginLine(const FidoAddress& addr, const std::string& text) {
  if (!HasText()) return;
  std::string origin = std::string(kOriginHead) + FormatAddress(addr) + ")";
  if (origin.size() < kOriginMax) {
    // Only the text up to a NUL can reach the line.
    const std::string usable(text.c_str());
    origin.insert(kOriginTextAt, usable.substr(0, kOriginMax - origin.size()));
  }
  WriteLine(origin);
}

}  // namespace tolkar
