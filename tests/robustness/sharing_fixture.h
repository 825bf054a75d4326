#pragma once

// Shared pieces of the tests in which a base is used by other processes at
// the same time: other runs of the program, a run killed half-way, a real
// tosser.
//
//  - An echo area of any size, made from the byte layouts by the tests' own
//    writers in each format: some messages to Robot with a MSGID, some to
//    Robot without one, some from a twit, the rest to other people.
//  - AreaView: a base of any format as the tests' own readers see it (the
//    *.MSG header layout, SquishImage with CheckSquishStructure, JamArea),
//    with each message reduced to what the checks need: its MSGID and REPLY,
//    its mark, and everything else it stores in one string, so that "the
//    same but for the mark" is a string comparison.
//  - CheckAnsweredArea: the invariant every sharing test ends with.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/msg_layout.h"
#include "msgbase/jam/jam_fixture.h"
#include "robustness/robustness_fixture.h"
#include "support/version.h"
#include "testutil/byte_writer.h"
#include "testutil/jam_reader.h"
#include "testutil/squish_layout.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {

// The sender and the addressee of the answering configuration
// (WriteAnswerConfig of robustness_fixture.h).
inline constexpr char kRobotName[] = "Tolkar Robot";
inline constexpr char kRobotAddress[] = "2:5020/1";

// ------------------------------------------------------------ an echo area

// A date and time as a message stores it (local time).
struct EchoDate {
  int year = 1999, month = 3, day = 5, hour = 7, minute = 4, second = 9;
};

// The local date and time `seconds_ago` seconds before now.
inline EchoDate LocalDateAgo(int64_t seconds_ago) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(seconds_ago);
  std::tm tm{};
  localtime_r(&t, &tm);
  return EchoDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

namespace sharing_detail {

// "05 Mar 99  07:04:09", the FTS-0001 date text.
inline std::string FtscDate(const EchoDate& d) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d %s %02d  %02d:%02d:%02d", d.day, kMonths[d.month - 1],
                d.year % 100, d.hour, d.minute, d.second);
  return buf;
}

inline uint16_t DosDate(const EchoDate& d) {
  return static_cast<uint16_t>(((d.year - 1980) << 9) | (d.month << 5) | d.day);
}
inline uint16_t DosTime(const EchoDate& d) {
  return static_cast<uint16_t>((d.hour << 11) | (d.minute << 5) | (d.second / 2));
}

// Seconds since 1970 of the local date, as JAM stores it (no zone offset).
inline uint32_t JamSeconds(const EchoDate& d) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  return static_cast<uint32_t>(timegm(&tm));
}

}  // namespace sharing_detail

struct EchoMessage {
  std::string from, to, subject;
  int16_t point = 0;   // the sender is 2:5020/2.point
  std::string msgid;   // the data of the MSGID line; empty: none
  std::vector<std::string> body;  // tear and origin lines included
  std::string reply;              // the data of a REPLY line; empty: none
  // Written on this system (the local attribute), as this program's replies
  // are; tossed messages from the network are not.
  bool local = false;
  bool marked = false;  // carries the crash attribute, as an answered one does
  // When it was written; without a date the fields a format keeps it in
  // hold zeros (the *.MSG date text is empty).
  bool dated = true;
  EchoDate written;
};

// `count` messages, the same every time. In every `robot_tens`-th run of
// ten (the first included), by the message's number i (from 1) modulo 10:
// 1, 3 and 7 to "Robot", 5 to "robot", 6 from a twit to "Robot", 9 to
// "Robot" without a MSGID in every other such run; the rest, and every
// message of the other runs, to other people. So 30 messages hold 12 to
// answer, 2 to mark without an answer and 3 from the twit. Every 13th
// message is long (more than one 1024-byte piece); every subject and first
// body line names the message.
inline std::vector<EchoMessage> MakeEchoArea(int count, int robot_tens = 1) {
  static const char* const kSenders[] = {"John Smith", "Mary Jones", "Ivan Petrov",
                                         "Anna Long", "Peter Pan", "Olga Smirnova"};
  std::vector<EchoMessage> out;
  for (int i = 1; i <= count; ++i) {
    EchoMessage m;
    m.from = kSenders[i % 6];
    m.point = static_cast<int16_t>(i % 4 == 0 ? i % 7 : 0);
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08x", 0x3a000000u + static_cast<unsigned>(i));
    m.msgid = "2:5020/2" + (m.point != 0 ? "." + std::to_string(m.point) : std::string()) +
              " " + serial;
    const int ten = i / 10;
    switch (ten % robot_tens == 0 ? i % 10 : 0) {
      case 1:
      case 3:
      case 7:
        m.to = "Robot";
        break;
      case 5:
        m.to = "robot";
        break;
      case 6:
        m.to = "Robot";
        m.from = "Spammer Joe";
        break;
      case 9:
        m.to = (ten / robot_tens) % 2 == 0 ? "Robot" : "All";
        if (m.to == "Robot") m.msgid.clear();
        break;
      case 2:
        m.to = "Sysop";
        break;
      default:
        m.to = "All";
        break;
    }
    m.subject = "Message " + std::to_string(i) + " of the area";
    m.body.push_back("This is message " + std::to_string(i) + " of the area.");
    const int extra = i % 13 == 0 ? 40 : i % 4;
    for (int k = 1; k <= extra; ++k) {
      m.body.push_back("Line " + std::to_string(k) +
                       " of its body, long enough to give the text some weight.");
    }
    m.body.push_back("--- Reader/LNX 1.0");
    m.body.push_back(" * Origin: Somewhere in the net (2:5020/2" +
                     (m.point != 0 ? "." + std::to_string(m.point) : std::string()) + ")");
    out.push_back(std::move(m));
  }
  return out;
}

// A short message of an echo area, with a tear and an origin line.
inline EchoMessage ShortMessage(const std::string& from, const std::string& to,
                                const std::string& msgid, const std::string& reply = "") {
  EchoMessage m;
  m.from = from;
  m.to = to;
  m.subject = "From " + from + " to " + to;
  m.msgid = msgid;
  m.reply = reply;
  m.body = {"Hello " + to.substr(0, to.find(' ')) + ",", "--- Reader/LNX 1.0",
            " * Origin: Somewhere (2:5020/2)"};
  return m;
}

inline std::string EchoText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r";
  return text;
}

// Writes the messages as a base of `format` under `dir` (made here), with
// the layouts' own writers: *.MSG as dir/mail/1.msg.., Squish as
// dir/AREA.SQD/.SQI, JAM as dir/jam/area.jhr/.jdx/.jdt/.jlr.
inline BaseLocation WriteEchoArea(BaseFormat format, const std::string& dir,
                                  const std::vector<EchoMessage>& messages) {
  std::filesystem::create_directories(dir);
  switch (format) {
    case BaseFormat::kMsg: {
      const std::string area = dir + "/mail";
      std::filesystem::create_directories(area);
      for (std::size_t i = 0; i < messages.size(); ++i) {
        const EchoMessage& e = messages[i];
        MsgFile m;
        m.from = e.from;
        m.to = e.to;
        m.subject = e.subject;
        m.date_text = e.dated ? sharing_detail::FtscDate(e.written) : std::string();
        m.orig_node = 2;
        m.dest_node = 1;
        m.attributes = (e.local ? kMsgLocal : kMsgSent) | (e.marked ? kMsgCrash : 0);
        std::vector<std::string> lines;
        if (!e.msgid.empty()) lines.push_back("\x01MSGID: " + e.msgid);
        if (!e.reply.empty()) lines.push_back("\x01REPLY: " + e.reply);
        lines.push_back("\x01PID: Reader/LNX 1.0");
        for (const std::string& l : e.body) lines.push_back(l);
        lines.push_back("SEEN-BY: 5020/1 2");
        lines.push_back("\x01PATH: 5020/2");
        m.text = EchoText(lines);
        WriteMsgFile(area + "/" + std::to_string(i + 1) + ".msg", m);
      }
      return {format, area};
    }
    case BaseFormat::kSquish: {
      SquishFixture fx("AREA");
      for (const EchoMessage& e : messages) {
        SqFixtureMessage m;
        m.from = e.from;
        m.to = e.to;
        m.subj = e.subject;
        m.attr = e.local ? 0x100 : 0x20000 | 0x8;  // MSGLOCAL, or tossed: sent
        if (e.marked) m.attr |= 0x2;               // MSGCRASH
        std::vector<std::string> control;
        if (!e.msgid.empty()) control.push_back("MSGID: " + e.msgid);
        if (!e.reply.empty()) control.push_back("REPLY: " + e.reply);
        control.push_back("PID: Reader/LNX 1.0");
        m.control = SqControlInfo(control);
        std::vector<std::string> lines = e.body;
        lines.push_back("SEEN-BY: 5020/1 2");
        lines.push_back("\x01PATH: 5020/2");
        m.body = EchoText(lines);
        m.orig[0] = 2, m.orig[1] = 5020, m.orig[2] = 2, m.orig[3] = e.point;
        m.dest[0] = 2, m.dest[1] = 5020, m.dest[2] = 1;
        // The 2-second stamp of 07:04:09 holds 07:04:08.
        m.written_date = e.dated ? sharing_detail::DosDate(e.written) : 0;
        m.written_time = e.dated ? sharing_detail::DosTime(e.written) : 0;
        m.ftsc_date = e.dated ? sharing_detail::FtscDate(e.written) : std::string();
        fx.AddMessage(m);
      }
      fx.Finish();
      fx.Write(dir + "/AREA");
      return {format, dir + "/AREA"};
    }
    case BaseFormat::kJam: {
      std::filesystem::create_directories(dir + "/jam");
      JamBaseSpec layout;
      for (const EchoMessage& e : messages) {
        JamMsgSpec m;
        const std::string addr =
            "2:5020/2" + (e.point != 0 ? "." + std::to_string(e.point) : std::string());
        m.subfields.push_back({jam_id::kOAddress, addr});
        m.subfields.push_back({jam_id::kSenderName, e.from});
        m.subfields.push_back({jam_id::kReceiverName, e.to});
        m.subfields.push_back({jam_id::kSubject, e.subject});
        if (!e.msgid.empty()) {
          m.subfields.push_back({jam_id::kMsgId, e.msgid});
          m.msgid_crc = JamNameCrc(e.msgid);
        }
        if (!e.reply.empty()) {
          m.subfields.push_back({jam_id::kReplyId, e.reply});
          m.reply_crc = JamNameCrc(e.reply);
        }
        m.subfields.push_back({jam_id::kPid, "Reader/LNX 1.0"});
        m.subfields.push_back({jam_id::kSeenBy2D, "5020/1 2"});
        m.subfields.push_back({jam_id::kPath2D, "5020/2"});
        m.text = EchoText(e.body);
        m.attribute = jam_attr::kTypeEcho | (e.local ? jam_attr::kLocal : 0) |
                      (e.marked ? jam_attr::kCrash : 0);
        m.date_written = e.dated ? sharing_detail::JamSeconds(e.written) : 0;
        m.date_processed = 920617449;
        layout.messages.push_back(std::move(m));
      }
      WriteJamBase(dir + "/jam/area", layout);
      return {format, dir + "/jam/area"};
    }
  }
  return {format, dir};
}

// ------------------------------------------------------- reading a base back

// One message as the tests' own readers find it.
struct StoredMessage {
  std::string place;  // "7.msg", "#12" (a JAM number), "uid 5" (Squish)
  std::string from, to, subject;
  std::string msgid, reply;  // data of the MSGID and REPLY lines; "" when absent
  std::string body;          // the text lines that are not control lines, CR after each
  bool marked = false;       // the crash attribute (and its FLAGS entry in *.MSG)
  // Everything the message stores but the mark, byte for byte.
  std::string unmarked;
  // The same without what depends on when the tosser stored it (arrival
  // and processing times, the JAM message number): equal for two tosses
  // of the same packet.
  std::string tossed;
};

struct AreaView {
  bool ok = false;                   // the base could be read at all
  std::vector<StoredMessage> messages;
  std::vector<std::string> problems;  // what does not decode
  // What CheckSquishStructure finds wrong with a Squish base (frames that
  // do not tile the data file, a chain or header that disagrees with it).
  std::vector<std::string> unsound;
  std::vector<std::string> strays;    // entries beside the base files that no format explains
};

namespace sharing_detail {

inline std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

inline std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

inline std::vector<std::string> CrLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\r') {
      lines.push_back(cur);
      cur.clear();
    } else if (c != '\0') {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// The data of a control line "<keyword>: data" among `lines` (each still
// with its 0x01), "" when absent.
inline std::string ControlData(const std::vector<std::string>& lines, const std::string& keyword) {
  const std::string prefix = "\x01" + keyword + ": ";
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
  }
  return "";
}

inline std::string BodyOf(const std::vector<std::string>& lines) {
  std::string body;
  for (const std::string& l : lines) {
    if (l.empty() || l[0] != '\x01') body += l + "\r";
  }
  return body;
}

inline std::string Field(const std::string& name, const std::string& value) {
  return name + "=[" + value + "] ";
}

inline std::string Hex(const std::vector<uint8_t>& b, std::size_t from, std::size_t to) {
  std::string s;
  char buf[4];
  for (std::size_t i = from; i < to && i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", b[i]);
    s += buf;
  }
  return s;
}

// A *.MSG text with the crash mark's FLAGS entry taken out: "CRA" leaves a
// FLAGS line, and a FLAGS line left empty goes.
inline std::string WithoutFlagsMark(const std::string& text, bool& had_mark) {
  std::string out;
  had_mark = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\r', at);
    const bool has_cr = end != std::string::npos;
    if (!has_cr) end = text.size();
    std::string line = text.substr(at, end - at);
    at = has_cr ? end + 1 : end;
    if (line.rfind("\x01" "FLAGS ", 0) == 0) {
      std::vector<std::string> words;
      std::string word;
      for (char c : line.substr(7) + " ") {
        if (c != ' ') {
          word.push_back(c);
        } else if (!word.empty()) {
          if (word == "CRA") had_mark = true;
          else words.push_back(word);
          word.clear();
        }
      }
      if (had_mark) {
        if (words.empty()) continue;
        line = "\x01" "FLAGS";
        for (const std::string& w : words) line += " " + w;
      }
    }
    out += line;
    if (has_cr) out += '\r';
  }
  return out;
}

inline bool IsMsgName(const std::string& name) {
  const std::string lower = Lower(name);
  if (lower.size() < 5 || lower.substr(lower.size() - 4) != ".msg") return false;
  return std::all_of(lower.begin(), lower.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

inline void ReadMsgArea(const std::string& dir, AreaView& view) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    view.problems.push_back("no directory " + dir);
    return;
  }
  view.ok = true;
  std::vector<std::pair<long, std::string>> files;
  for (const std::string& name : ListDir(dir)) {
    if (IsMsgName(name)) {
      files.emplace_back(std::stol(name.substr(0, name.size() - 4)), name);
    } else if (Lower(name) != "lastread") {
      view.strays.push_back(name);
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& [number, name] : files) {
    const Bytes b = ReadFileBytes(dir + "/" + name);
    if (b.size() < 190) {
      view.problems.push_back(name + " holds " + std::to_string(b.size()) +
                              " bytes, less than its header");
      continue;
    }
    const MsgFile m = DecodeMsgFile(b);
    StoredMessage s;
    s.place = name;
    s.from = m.from;
    s.to = m.to;
    s.subject = m.subject;
    const std::string text(b.begin() + 190, b.end());
    bool flags_mark = false;
    const std::string plain = WithoutFlagsMark(text, flags_mark);
    const std::vector<std::string> lines = CrLines(plain);
    s.msgid = ControlData(lines, "MSGID");
    s.reply = ControlData(lines, "REPLY");
    s.body = BodyOf(lines);
    const bool header_mark = (m.attributes & kMsgCrash) != 0;
    s.marked = header_mark;
    if (header_mark != flags_mark) {
      view.problems.push_back(name + ": the header's crash bit and its FLAGS line disagree");
    }
    Bytes header(b.begin(), b.begin() + 190);
    header[186] = static_cast<uint8_t>(header[186] & ~kMsgCrash);
    s.unmarked = Hex(header, 0, 190) + "|" + plain;
    // The arrival stamp (offset 180) is the tosser's clock.
    for (std::size_t i = 180; i < 184; ++i) header[i] = 0;
    s.tossed = Hex(header, 0, 190) + "|" + plain;
    view.messages.push_back(std::move(s));
  }
}

inline std::string SquishControlData(const std::string& control, const std::string& keyword) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : control) {
    if (c == '\x01' || c == '\0') {
      if (!cur.empty()) lines.push_back("\x01" + cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back("\x01" + cur);
  return ControlData(lines, keyword);
}

inline void ReadSquishArea(const std::string& base, AreaView& view) {
  if (!FileExists(base + ".SQD") || !FileExists(base + ".SQI")) {
    view.problems.push_back("no Squish base at " + base);
    return;
  }
  const SquishImage image = SquishImage::Load(base);
  view.ok = true;
  const std::string structure = CheckSquishStructure(image);
  for (const std::string& line : CrLines(ReplaceAll(structure, "\n", "\r"))) {
    view.unsound.push_back(line);
  }
  for (const SqIndexRecord& r : image.index) {
    // A blank record is a message another program deleted: none.
    if (IsSqBlank(r)) continue;
    SqMessage m;
    if (!image.Message(r.ofs, m)) {
      view.problems.push_back("index record of uid " + std::to_string(r.umsgid) +
                              " names no message frame at " + std::to_string(r.ofs));
      continue;
    }
    StoredMessage s;
    s.place = "uid " + std::to_string(m.umsgid);
    s.from = m.from;
    s.to = m.to;
    s.subject = m.subj;
    s.msgid = SquishControlData(m.control, "MSGID");
    s.reply = SquishControlData(m.control, "REPLY");
    s.body = BodyOf(CrLines(m.body));
    s.marked = (m.attr & 0x2) != 0;
    std::string f;
    f += Field("attr", std::to_string(m.attr & ~0x2u)) + Field("from", m.from) +
         Field("to", m.to) + Field("subj", m.subj);
    for (int16_t v : m.orig) f += std::to_string(v) + ".";
    for (int16_t v : m.dest) f += std::to_string(v) + ".";
    f += Field("written", std::to_string(m.written_date) + "/" + std::to_string(m.written_time));
    f += Field("utc", std::to_string(m.utc_ofs)) + Field("uid", std::to_string(m.umsgid)) +
         Field("ftsc", m.ftsc_date) + Field("ctrl", m.control) + Field("body", m.body);
    s.tossed = f;
    s.unmarked =
        f + Field("arrived", std::to_string(m.arrived_date) + "/" + std::to_string(m.arrived_time));
    view.messages.push_back(std::move(s));
  }
}

inline void ReadJamArea(const std::string& base, AreaView& view) {
  JamArea area;
  std::string error;
  if (!area.Load(base, &error)) {
    view.problems.push_back("the JAM base does not load: " + error);
    return;
  }
  view.ok = true;
  for (uint32_t pos = 0; pos < area.index.size(); ++pos) {
    const JamIndexRec& x = area.index[pos];
    if (x.hdr_offset == kJamDeleted) continue;
    const uint32_t number = area.base.base_msg_num + pos;
    JamMsgHeaderRec h;
    std::string text;
    if (!area.HeaderAt(x.hdr_offset, h, &error) || !area.TextOf(h, text, &error)) {
      view.problems.push_back("message #" + std::to_string(number) + ": " + error);
      continue;
    }
    StoredMessage s;
    s.place = "#" + std::to_string(number);
    auto data = [&h](uint16_t id) {
      const JamSubfieldRec* f = h.Find(id);
      return f != nullptr ? f->data : std::string();
    };
    s.from = data(jam_id::kSenderName);
    s.to = data(jam_id::kReceiverName);
    s.subject = data(jam_id::kSubject);
    s.msgid = data(jam_id::kMsgId);
    s.reply = data(jam_id::kReplyId);
    s.body = BodyOf(CrLines(text));
    s.marked = (h.attribute & jam_attr::kCrash) != 0;
    // MsgIdCRC and ReplyCRC are left out: they are derived from the MSGID
    // and REPLY subfields compared below, and a header written back carries
    // their true CRCs (crashmail stores other values).
    std::string f;
    f += Field("sig", h.signature) + Field("rev", std::to_string(h.revision)) +
         Field("times_read", std::to_string(h.times_read)) +
         Field("written", std::to_string(h.date_written)) +
         Field("attr", std::to_string(h.attribute & ~jam_attr::kCrash)) +
         Field("attr2", std::to_string(h.attribute2)) +
         Field("password", std::to_string(h.password_crc)) + Field("cost", std::to_string(h.cost));
    // Subfields by kind; within a kind (SEEN-BY lines, kludges) in their
    // stored order, which is all that order means in a JAM header. A
    // message written back has the subfields the program builds first.
    std::vector<JamSubfieldRec> subfields = h.subfields;
    std::stable_sort(subfields.begin(), subfields.end(),
                     [](const JamSubfieldRec& a, const JamSubfieldRec& b) {
                       return a.lo_id != b.lo_id ? a.lo_id < b.lo_id : a.hi_id < b.hi_id;
                     });
    for (const JamSubfieldRec& sf : subfields) {
      f += Field(std::to_string(sf.lo_id) + "." + std::to_string(sf.hi_id), sf.data);
    }
    f += Field("text", text);
    s.tossed = f;
    s.unmarked = f + Field("number", std::to_string(h.message_number)) +
                 Field("received", std::to_string(h.date_received)) +
                 Field("processed", std::to_string(h.date_processed)) +
                 Field("links", std::to_string(h.reply_to) + "/" + std::to_string(h.reply_1st) +
                                    "/" + std::to_string(h.reply_next));
    view.messages.push_back(std::move(s));
  }
}

// The entries of the base's directory that belong to no base file: for
// Squish and JAM everything named like the base with another extension or
// not at all, for *.MSG (done by ReadMsgArea) whatever is not a message.
inline void FindStrays(const std::string& base, const std::vector<std::string>& extensions,
                       AreaView& view) {
  const std::filesystem::path p(base);
  const std::string stem = Lower(p.filename().string());
  for (const std::string& name : ListDir(p.parent_path().string())) {
    const std::string lower = Lower(name);
    bool known = false;
    for (const std::string& ext : extensions) known = known || lower == stem + ext;
    if (!known) view.strays.push_back(name);
  }
}

}  // namespace sharing_detail

// Reads the base at `where` with the tests' own readers. The directory of
// a Squish or JAM base must hold nothing else.
inline AreaView ReadArea(const BaseLocation& where) {
  AreaView view;
  switch (where.format) {
    case BaseFormat::kMsg:
      sharing_detail::ReadMsgArea(where.path, view);
      break;
    case BaseFormat::kSquish:
      sharing_detail::ReadSquishArea(where.path, view);
      sharing_detail::FindStrays(where.path, {".sqd", ".sqi", ".sql"}, view);
      break;
    case BaseFormat::kJam:
      sharing_detail::ReadJamArea(where.path, view);
      sharing_detail::FindStrays(where.path, {".jhr", ".jdx", ".jdt", ".jlr"}, view);
      break;
  }
  return view;
}

// Every file of a base's directory, byte for byte, by name.
inline std::map<std::string, Bytes> AreaFiles(const BaseLocation& where) {
  const std::string dir = where.format == BaseFormat::kMsg
                              ? where.path
                              : std::filesystem::path(where.path).parent_path().string();
  std::map<std::string, Bytes> files;
  for (const std::string& name : ListDir(dir)) files[name] = ReadFileBytes(dir + "/" + name);
  return files;
}

// ------------------------------------------------------------- the checks

// Whether the answering configuration selects a message: to Robot (in any
// case), not from the twit, not marked when it was stored.
inline bool SelectedByConfig(const StoredMessage& m) {
  return sharing_detail::Lower(m.to) == "robot" && m.from.rfind("Spammer", 0) != 0;
}

struct AnswerTally {
  int originals = 0;       // messages of the starting base
  int to_answer = 0;       // selected ones with a MSGID
  int lost = 0;            // originals not found, or found changed
  int duplicated = 0;      // originals found more than once
  int answered_twice = 0;  // selected messages with more than one reply
  int unanswered = 0;      // selected messages with a MSGID and no reply
  int unmarked = 0;        // selected messages still without the mark
  // Selected messages with a MSGID that carry the mark but have no reply.
  int marked_unanswered = 0;
  // Selected messages with a MSGID that have their reply but no mark yet:
  // the next run only marks them.
  int answered_unmarked = 0;
  std::vector<std::string> problems;
};

struct CheckOptions {
  // After an undisturbed run: every selected message is marked and, with a
  // MSGID, has its reply.
  bool complete = true;
  // The starting messages were stored by another toss of the same packets:
  // compare what does not depend on the time of the toss.
  bool by_tossed = false;
  // Another program may have overwritten replies (a *.MSG tosser writing at
  // numbers it chose before the reply was published): a marked message may
  // have lost its reply.
  bool replies_may_vanish = false;
};

// How `now` relates to the messages it started from (`start`): each of
// them is found exactly once with the same bytes but for the mark, the
// unselected ones without the mark; every other message is a whole reply
// of this program to a selected message, and none has two; a selected
// message is marked only once its reply is there.
inline AnswerTally CheckAnsweredArea(const std::vector<StoredMessage>& start, const AreaView& now,
                                     const CheckOptions& options = {}) {
  const bool complete = options.complete;
  const bool by_tossed = options.by_tossed;
  AnswerTally t;
  auto key = [by_tossed](const StoredMessage& m) { return by_tossed ? m.tossed : m.unmarked; };
  std::multimap<std::string, std::size_t> by_key;
  for (std::size_t i = 0; i < now.messages.size(); ++i) by_key.emplace(key(now.messages[i]), i);
  std::vector<bool> is_original(now.messages.size(), false);
  std::map<std::string, const StoredMessage*> answerable;  // by MSGID
  for (const StoredMessage& s : start) {
    ++t.originals;
    const bool selected = SelectedByConfig(s) && !s.marked;
    if (selected && !s.msgid.empty()) {
      ++t.to_answer;
      answerable[s.msgid] = &s;
    }
    const auto [first, last] = by_key.equal_range(key(s));
    const long copies = std::distance(first, last);
    if (copies == 0) {
      ++t.lost;
      t.problems.push_back("\"" + s.subject + "\" (" + s.place + ") is gone or changed");
      continue;
    }
    if (copies > 1) {
      ++t.duplicated;
      t.problems.push_back("\"" + s.subject + "\" is there " + std::to_string(copies) + " times");
    }
    for (auto it = first; it != last; ++it) {
      is_original[it->second] = true;
      const StoredMessage& m = now.messages[it->second];
      if (m.marked && !selected && !s.marked) {
        t.problems.push_back("\"" + s.subject + "\" (" + m.place + ") was marked, not selected");
      }
      if (!m.marked && selected && complete) {
        ++t.unmarked;
        t.problems.push_back("\"" + s.subject + "\" (" + m.place + ") is not marked");
      }
    }
  }
  std::map<std::string, bool> marked_by_msgid;
  for (std::size_t i = 0; i < now.messages.size(); ++i) {
    if (is_original[i] && !now.messages[i].msgid.empty()) {
      marked_by_msgid[now.messages[i].msgid] = now.messages[i].marked;
    }
  }
  std::map<std::string, int> replies;
  for (std::size_t i = 0; i < now.messages.size(); ++i) {
    if (is_original[i]) continue;
    const StoredMessage& m = now.messages[i];
    auto it = answerable.find(m.reply);
    if (m.from != kRobotName || it == answerable.end()) {
      t.problems.push_back(m.place + " from \"" + m.from + "\" subj \"" + m.subject +
                           "\" is neither a starting message nor a reply to one");
      continue;
    }
    ++replies[m.reply];
    const StoredMessage& original = *it->second;
    const std::string first_name = original.from.substr(0, original.from.find(' '));
    const std::string tear = "\r--- " TOLKAR_PRODUCT "\r * Origin: ";
    if (m.to != original.from || m.body.rfind("Hello " + first_name + ",\r", 0) != 0 ||
        m.body.find(tear) == std::string::npos || m.msgid.rfind(kRobotAddress, 0) != 0) {
      t.problems.push_back("the reply " + m.place + " to \"" + original.subject +
                           "\" is not whole: to \"" + m.to + "\", MSGID \"" + m.msgid +
                           "\", body \"" + m.body + "\"");
    }
  }
  for (const auto& [msgid, original] : answerable) {
    const int n = replies.count(msgid) != 0 ? replies[msgid] : 0;
    if (n > 1) {
      ++t.answered_twice;
      t.problems.push_back("\"" + original->subject + "\" has " + std::to_string(n) + " replies");
    }
    const bool marked = marked_by_msgid.count(msgid) != 0 && marked_by_msgid[msgid];
    if (n == 0) {
      ++t.unanswered;
      if (marked) ++t.marked_unanswered;
      if (marked && !options.replies_may_vanish) {
        t.problems.push_back("\"" + original->subject + "\" is marked but has no reply");
      } else if (complete && !marked) {
        t.problems.push_back("\"" + original->subject + "\" has no reply");
      }
    } else if (!marked) {
      ++t.answered_unmarked;
    }
  }
  return t;
}

inline std::string Problems(const std::vector<std::string>& problems) {
  std::string s;
  for (const std::string& p : problems) s += "    " + p + "\n";
  return s;
}

}  // namespace tolkar::test
