#include "app/answer_item.h"

#include <algorithm>
#include <utility>

#include "app/selection.h"
#include "support/text.h"

namespace tolkar {

namespace {

constexpr char kOriginPrefix[] = " * Origin:";

// A header field as the reply shows it: no 0x01 byte in it.
std::string ShownField(std::string field) {
  std::replace(field.begin(), field.end(), '\x01', '@');
  return field;
}

// The address in the last parentheses of an origin line.
std::string OriginAddressText(std::string_view line) {
  const std::size_t open = line.rfind('(');
  if (open == std::string_view::npos) return std::string();
  const std::size_t close = line.find(')', open);
  return std::string(
      line.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
}

// Collects the lines of a text: the first kHeadLines, then always the last
// kTailLines seen, counting the ones between.
class LineCollector {
 public:
  explicit LineCollector(OriginalMessage& into) : into_(into) {}

  void Add(std::string line) {
    if (into_.Head.size() < OriginalMessage::kHeadLines) {
      into_.Head.push_back(std::move(line));
      return;
    }
    if (into_.Tail.size() < OriginalMessage::kTailLines) {
      into_.Tail.push_back(std::move(line));
      return;
    }
    into_.Tail[next_] = std::move(line);
    next_ = (next_ + 1) % OriginalMessage::kTailLines;
    ++into_.LinesLeftOut;
  }

  // Puts the tail into the order of the text.
  void Finish() {
    std::rotate(into_.Tail.begin(), into_.Tail.begin() + static_cast<std::ptrdiff_t>(next_),
                into_.Tail.end());
    next_ = 0;
  }

 private:
  OriginalMessage& into_;
  std::size_t next_ = 0;  // the oldest line of a full tail
};

// What the walk over the text notes besides the lines.
struct TextNotes {
  std::string origin_address;        // of the last origin line
  const Charset* charset = nullptr;  // of the first CHRS or CHARSET line
  bool charset_line_seen = false;
};

// Reads every line of the loaded text into `collector`, each cut at 255
// bytes. Lines end as the base reads them (CR, CR LF, NUL) and also at a
// lone LF, which some writers end lines with. The text is read in one
// piece and split here: a line read at a time would read the rest of the
// text again for every line.
void ReadTextLines(MessageBase& base, LineCollector& collector, TextNotes& notes) {
  const int32_t size = std::max(base.TextSize(), 0);
  std::string text(static_cast<std::size_t>(size), '\0');
  base.TextSeek(0);
  constexpr int32_t kPiece = 32768;
  for (int32_t at = 0; at < size; at += kPiece) {
    base.TextRead(text.data() + at, static_cast<uint16_t>(std::min(kPiece, size - at)));
  }
  const auto take = [&](std::string_view raw) {
    std::string line = ClipText(std::string(raw));
    if (line.starts_with(kOriginPrefix)) notes.origin_address = OriginAddressText(line);
    if (!notes.charset_line_seen &&
        (line.starts_with(kChrsPrefix) || line.starts_with(kCharsetPrefix))) {
      notes.charset_line_seen = true;
      notes.charset = CharsetOfLine(line);
    }
    collector.Add(std::move(line));
  };
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != '\r' && rest[end] != '\n' && rest[end] != '\0') ++end;
    if (end == rest.size()) {
      take(rest);
      break;
    }
    take(rest.substr(0, end));
    // A LF right after a CR belongs to its line end; a LF that ends a line
    // before the base's own line end (a CR, a NUL) ends it alone.
    std::size_t next = end + 1;
    if (rest[end] == '\n' && next < rest.size() && (rest[next] == '\r' || rest[next] == '\0')) {
      ++next;
    }
    if (rest[next - 1] == '\r' && next < rest.size() && rest[next] == '\n') ++next;
    rest.remove_prefix(next);
  }
  collector.Finish();
}

// Where a message was written: its MSGID's address, else its origin
// line's, else the header's. A short form takes the rest from the header.
FidoAddress WrittenAt(const FidoAddress& header, std::string_view msgid,
                      const std::string& origin_address) {
  static const DelimiterSet kSpace = MakeDelimiters(" ");
  for (const std::string& text : {ExtractWord(1, msgid, kSpace), origin_address}) {
    FidoAddress parsed = header;
    if (ParseAddress(text, parsed)) return parsed;
  }
  return header;
}

void ConvertOriginal(OriginalMessage& m, CharsetConverter& converter) {
  for (std::string* field : {&m.Sender, &m.Receiver, &m.Subject}) {
    *field = ClipText(converter.Convert(*field));
  }
  for (std::vector<std::string>* lines : {&m.Head, &m.Tail}) {
    for (std::string& line : *lines) line = ClipText(converter.Convert(line));
  }
}

}  // namespace

AnswerItem::AnswerItem(std::string sender_name, std::string msgid_line)
    : SenderName(ClipText(std::move(sender_name))), MsgIdLine(ClipText(std::move(msgid_line))) {
  Original.Sender = ShownField(SenderName);
  Original.MsgId = ShownField(std::string(IdText(MsgIdLine)));
}

AnswerItem ReadAnswerItem(MessageBase& base, const Charset* area_set, bool netmail) {
  std::string msgid;
  if (!base.FindLine(kMsgIdPrefix, msgid)) msgid.clear();
  AnswerItem item(base.GetFrom(), msgid);
  base.GetOrigAddress(item.SenderAddress);

  OriginalMessage& m = item.Original;
  m.Receiver = ShownField(base.GetTo());
  m.Subject = ShownField(base.GetSubject());
  base.GetDateWritten(m.Written);
  m.Netmail = netmail;
  if (netmail) base.GetDestAddress(m.ReceiverAddress);

  TextNotes notes;
  LineCollector collector(m);
  ReadTextLines(base, collector, notes);
  m.SenderAddress = WrittenAt(item.SenderAddress, m.MsgId, notes.origin_address);

  const Charset* message_set = notes.charset;
  m.Utf8 = area_set != nullptr ? IsUtf8Set(*area_set)
                               : message_set != nullptr && IsUtf8Set(*message_set);
  if (area_set != nullptr && message_set != nullptr && message_set != area_set) {
    CharsetConverter converter(*message_set, *area_set);
    ConvertOriginal(m, converter);
  }
  return item;
}

}  // namespace tolkar
