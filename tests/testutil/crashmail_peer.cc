/*
 * Plays the other mail system in a test by running the real crashmail and crashwrite programs. The
 * constructor lays out a directory tree under the root and writes the configuration; WritePacket
 * then has crashwrite make a one-message packet and queues a copy, which Toss imports into the
 * message area. In the other direction Scan exports the area and decodes the resulting packets
 * with ParsePacket. Every program run is recorded in runs_, together with the reasons for most
 * failures, so Log is the place to look when a call returns false.
 */
#include "testutil/crashmail_peer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testutil/run_program.h"

namespace fs = std::filesystem;

namespace tolkar::test {
namespace {

constexpr size_t kPacketHeaderSize = 58;
// Counts the type word and the six words after it; the 20-byte date field that follows is not
// included.
constexpr size_t kPackedHeaderSize = 14;

// Checks the position before subtracting, so the unsigned difference cannot wrap. On failure v
// keeps its old value.
bool Le16(const Bytes& b, size_t at, uint16_t& v) {
  if (at > b.size() || b.size() - at < 2) return false;
  v = static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
  return true;
}

// A NUL-terminated field of at most `max` bytes before the NUL, starting at
// `at`; advances `at` past the NUL.
bool CString(const Bytes& b, size_t& at, size_t max, std::string& out) {
  out.clear();
  while (at < b.size() && b[at] != 0) {
    // The limit is tested only when another non-NUL byte turns up, so exactly `max` bytes followed
    // by a NUL pass and one more byte fails.
    if (out.size() == max) return false;
    out.push_back(static_cast<char>(b[at++]));
  }
  // Reaching the end of the packet without a NUL is a failure, even if text was collected.
  if (at >= b.size()) return false;
  ++at;  // the NUL
  return true;
}

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return s;
}

bool IsPacketName(const fs::path& p) {
  const std::string ext = LowerAscii(p.extension().string());
  // .pkt, and the netmail packets of the outbound (.out, .cut, .hut, .dut).
  return ext == ".pkt" || ext == ".out" || ext == ".cut" || ext == ".hut" || ext == ".dut";
}

// Searches subdirectories too. Directory order is unspecified, so the paths are sorted to give
// repeatable results; a directory that cannot be opened gives an empty list.
std::vector<std::string> PacketFilesIn(const std::string& dir) {
  std::vector<std::string> v;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && IsPacketName(it->path())) v.push_back(it->path().string());
  }
  std::sort(v.begin(), v.end());
  return v;
}

// Removes the contents but keeps the directory itself, which the configuration names.
void EmptyDir(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

bool CrashmailAvailable() {
  return access(kCrashmail, X_OK) == 0 && access(kCrashwrite, X_OK) == 0;
}

std::string CrashmailMissingMessage() {
  return std::string("*** SKIPPED: this test needs Debian's crashmail tosser (") + kCrashmail +
         " and " + kCrashwrite + "), which is not installed; install the crashmail package ***";
}

// ---------------------------------------------------------------------------
// Packets

std::vector<std::string> PacketMessage::Lines() const {
  // A carriage return ends a line and a line feed directly after it is swallowed; a line feed
  // elsewhere stays in the text. "a\r\n\rb" gives "a", "" and "b". Text after the last return
  // counts as a line only if it is not empty.
  std::vector<std::string> lines;
  std::string cur;
  bool have = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      lines.push_back(cur);
      cur.clear();
      have = false;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur.push_back(c);
      have = true;
    }
  }
  if (have) lines.push_back(cur);
  return lines;
}

std::string PacketMessage::Area() const {
  auto lines = Lines();
  if (!lines.empty() && lines[0].rfind("AREA:", 0) == 0) return lines[0].substr(5);
  return "";
}

// Gives the value of the first match, so "\x01PID: abc" yields "abc" for PID. An empty result
// means either no such kludge or one without a value; HasKludge tells them apart.
std::string PacketMessage::Kludge(const std::string& keyword) const {
  for (const auto& line : Lines()) {
    if (line.size() < 1 + keyword.size() || line[0] != '\x01') continue;
    if (line.compare(1, keyword.size(), keyword) != 0) continue;
    size_t at = 1 + keyword.size();
    // The keyword must end here, otherwise a search for PID would also accept a longer word such
    // as PIDX.
    if (at < line.size() && line[at] != ':' && line[at] != ' ') continue;
    if (at < line.size() && line[at] == ':') ++at;
    if (at < line.size() && line[at] == ' ') ++at;
    return line.substr(at);
  }
  return "";
}

bool PacketMessage::HasKludge(const std::string& keyword) const {
  for (const auto& line : Lines()) {
    if (line.size() < 1 + keyword.size() || line[0] != '\x01' ||
        line.compare(1, keyword.size(), keyword) != 0) {
      continue;
    }
    const size_t at = 1 + keyword.size();
    if (at == line.size() || line[at] == ':' || line[at] == ' ') return true;
  }
  return false;
}

// AREA: is dropped only as the very first line, since later on it is ordinary text, while kludges
// and SEEN-BY lines are dropped wherever they stand. Everything else is kept, empty lines
// included.
std::vector<std::string> PacketMessage::BodyLines() const {
  std::vector<std::string> body;
  auto lines = Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (i == 0 && line.rfind("AREA:", 0) == 0) continue;
    if (!line.empty() && line[0] == '\x01') continue;
    if (line.rfind("SEEN-BY:", 0) == 0) continue;
    body.push_back(line);
  }
  return body;
}

// The result is reset first, but after a failure it still holds whatever was decoded up to that
// point.
bool ParsePacket(const Bytes& b, Packet& out, std::string* error) {
  out = Packet();
  if (b.size() < kPacketHeaderSize) {
    SetError(error, "packet shorter than its 58-byte header");
    return false;
  }
  Le16(b, 0, out.orig_node);
  Le16(b, 2, out.dest_node);
  Le16(b, 18, out.version);
  Le16(b, 20, out.orig_net);
  Le16(b, 22, out.dest_net);
  // The password fills at most 8 bytes and has no NUL when it uses them all.
  for (size_t i = 26; i < 34 && b[i] != 0; ++i) out.password.push_back(static_cast<char>(b[i]));
  Le16(b, 34, out.orig_zone);
  Le16(b, 36, out.dest_zone);
  // Type 2+ fields: the capability word is valid when it equals its
  // byte-swapped copy at offset 40; then zones and points come from there.
  uint16_t cap_valid = 0, cap = 0;
  Le16(b, 40, cap_valid);
  Le16(b, 44, cap);
  // With the capability word 0x0001, the copy at offset 40 must read 0x0100. Without a valid pair,
  // the zones read above stand and the points keep their defaults.
  if ((cap & 1) != 0 && cap_valid == static_cast<uint16_t>((cap >> 8) | (cap << 8))) {
    Le16(b, 46, out.orig_zone);
    Le16(b, 48, out.dest_zone);
    Le16(b, 50, out.orig_point);
    Le16(b, 52, out.dest_point);
  }
  if (out.version != 2) {
    SetError(error, "packet version " + std::to_string(out.version) + ", not 2");
    return false;
  }
  size_t at = kPacketHeaderSize;
  while (true) {
    uint16_t type = 0;
    if (!Le16(b, at, type)) {
      SetError(error, "packet ends without its terminating zero word");
      return false;
    }
    // The zero word ends the packet; bytes after it are not looked at.
    if (type == 0) break;
    if (type != 2) {
      SetError(error, "packed message of type " + std::to_string(type) + " at " + std::to_string(at));
      return false;
    }
    // The type word was just read at this position, so the subtraction cannot wrap. This one check
    // covers the unchecked header reads and the indexing of the date field below.
    if (b.size() - at < kPackedHeaderSize + 20) {
      SetError(error, "packed message header cut at " + std::to_string(at));
      return false;
    }
    PacketMessage m;
    Le16(b, at + 2, m.orig_node);
    Le16(b, at + 4, m.dest_node);
    Le16(b, at + 6, m.orig_net);
    Le16(b, at + 8, m.dest_net);
    Le16(b, at + 10, m.attribute);
    Le16(b, at + 12, m.cost);
    at += kPackedHeaderSize;
    for (size_t i = 0; i < 20 && b[at + i] != 0; ++i) m.date_time.push_back(static_cast<char>(b[at + i]));
    // The date field has a fixed width, so the position moves by 20 wherever its NUL was.
    at += 20;
    // Each call moves the position to the next field, so the order must be that of the packet. The
    // limits leave out the NUL: 35 stands for a 36-byte field and 71 for a 72-byte one.
    if (!CString(b, at, 35, m.to_name) || !CString(b, at, 35, m.from_name) ||
        !CString(b, at, 71, m.subject) || !CString(b, at, SIZE_MAX, m.text)) {
      SetError(error, "packed message fields run past the packet");
      return false;
    }
    out.messages.push_back(std::move(m));
  }
  return true;
}

bool ReadPacket(const std::string& path, Packet& out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetError(error, "cannot read " + path);
    return false;
  }
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string why;
  if (!ParsePacket(b, out, &why)) {
    SetError(error, path + ": " + why);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The peer

CrashmailPeer::CrashmailPeer(std::string root, NetmailArea netmail)
    : CrashmailPeer(std::move(root), netmail.type, std::move(netmail.path), true,
                    std::move(netmail.also_for)) {}

CrashmailPeer::CrashmailPeer(std::string root, AreaType type, std::string area_path)
    : CrashmailPeer(std::move(root), type, std::move(area_path), false, {}) {}

CrashmailPeer CrashmailPeer::LinkSide(std::string root, AreaType type, std::string area_path) {
  return CrashmailPeer(std::move(root), type, std::move(area_path), false, {}, true);
}

// All public ways of making a peer end here. With link_side the two addresses change places, so a
// second peer can act as the system that the first one calls its link.
CrashmailPeer::CrashmailPeer(std::string root, AreaType type, std::string area_path, bool netmail,
                             std::vector<std::string> also_for, bool link_side)
    : root_(std::move(root)),
      type_(type),
      area_path_(std::move(area_path)),
      netmail_(netmail),
      also_for_(std::move(also_for)),
      here_(link_side ? kLinkAddress : kLocalAddress),
      link_(link_side ? kLocalAddress : kLinkAddress) {
  const std::string cm = root_ + "/crashmail";
  config_ = cm + "/crashmail.prefs";
  toss_dir_ = cm + "/toss";
  stage_dir_ = cm + "/stage";
  outbound_dir_ = cm + "/outbound";
  packet_dir_ = cm + "/packets";
  temp_dir_ = cm + "/tmp";
  inbound_dir_ = cm + "/inbound";
  log_file_ = cm + "/crashmail.log";
  // Must come last, because it creates and writes out the paths set above.
  WriteConfig();
}

void CrashmailPeer::WriteConfig() {
  std::error_code ec;
  const std::string cm = root_ + "/crashmail";
  for (const auto& d : {toss_dir_, stage_dir_, outbound_dir_, packet_dir_, temp_dir_, inbound_dir_,
                        cm + "/bad"}) {
    fs::create_directories(d, ec);
  }
  // A MSG area is a directory of message files, whereas a JAM path is the base name of several
  // files, so only its parent is created.
  if (type_ == AreaType::kMsg) {
    fs::create_directories(area_path_, ec);
  } else {
    fs::path parent = fs::path(area_path_).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
  }
  std::ofstream out(config_, std::ios::trunc);
  out << "SYSOP \"Test Sysop\"\n"
      << "LOGFILE " << Quote(log_file_) << "\n"
      << "LOGLEVEL 5\n"
      << "DUPEFILE " << Quote(cm + "/crashmail.dupes") << " 200\n"
      << "DUPEMODE IGNORE\n"
      << "DEFAULTZONE 2\n"
      << "IMPORTSEENBY\n"
      << "INBOUND " << Quote(inbound_dir_) << "\n"
      << "OUTBOUND " << Quote(outbound_dir_) << "\n"
      << "TEMPDIR " << Quote(temp_dir_) << "\n"
      << "CREATEPKTDIR " << Quote(temp_dir_) << "\n"
      << "PACKETDIR " << Quote(packet_dir_) << "\n"
      << "STATSFILE " << Quote(cm + "/crashmail.stats") << "\n"
      << "AKA " << here_
      << ".0\n"
      // No packer: echomail to the link goes out as plain .pkt files.
      << "NODE " << link_ << ".0 \"\" \"\"\n"
      << "AREA \"BAD\" " << here_ << ".0 MSG " << Quote(cm + "/bad") << "\n";
  const char* format = type_ == AreaType::kJam ? "JAM " : "MSG ";
  if (!netmail_) {
    // EXPORT belongs to the AREA line before it and makes the link a receiver of the area. An
    // echomail setup is then complete and needs no routes.
    out << "AREA " << Quote(kAreaTag) << " " << here_ << ".0 " << format << Quote(area_path_)
        << "\n"
        << "EXPORT " << link_ << ".0\n";
    return;
  }
  // Without a nodelist crashmail routes only what a ROUTE line names; the
  // first line that matches wins. The link and its points go to the link
  // itself, everything else to the host of the net, as a node's default
  // route does.
  out << "ROUTE \"" << link_ << ".*\" \"" << link_ << ".0\" " << here_ << ".0\n"
      << "ROUTE \"*:*/*.*\" \"" << kHostAddress << ".0\" " << here_ << ".0\n"
      << "NETMAIL \"NETMAIL\" " << here_ << ".0 " << format << Quote(area_path_) << "\n";
  if (!also_for_.empty()) {
    out << "IMPORT";
    for (const auto& a : also_for_) out << " " << a;
    out << "\n";
  }
}

// The command, its output and its exit code are recorded before the result is judged, so failed
// runs show up in Log as well. Only exit code 0 counts as success.
bool CrashmailPeer::RunTool(const std::string& program, const std::vector<std::string>& args) {
  runs_ += "$ " + program;
  for (const auto& a : args) runs_ += " " + Quote(a);
  runs_ += "\n";
  RunResult r = RunProgram(program, args, root_);
  runs_ += r.out + r.err;
  runs_ += "(exit " + std::to_string(r.exit_code) + ")\n";
  return r.exit_code == 0;
}

// An empty to_addr makes echomail for the test area; any other makes netmail. The packet is
// addressed to this peer and, unless the message names another sender, written as if by the link.
bool CrashmailPeer::WritePacket(const OutgoingMessage& m) {
  const std::string body_file = root_ + "/crashmail/body.txt";
  {
    // The inner block closes the stream, so the whole text is on disk before crashwrite reads it.
    std::ofstream body(body_file, std::ios::binary | std::ios::trunc);
    if (m.msgid == OutgoingMessage::MsgId::kGiven) body << "\x01MSGID: " << m.msgid_text << "\n";
    for (const auto& k : m.kludges) body << "\x01" << k << "\n";
    for (const auto& line : m.body) body << line << "\n";
  }
  std::vector<std::string> args = {
      "DIR",       stage_dir_, "FROMNAME",
      m.from_name, "FROMADDR", m.from_addr.empty() ? link_ : m.from_addr,
      "TONAME",    m.to_name,  "SUBJECT",
      m.subject,   "TEXT",     body_file,
      "PKTTOADDR", here_};
  if (m.to_addr.empty()) {
    args.insert(args.end(), {"AREA", kAreaTag, "ORIGIN", m.origin});
  } else {
    // The packet's sender is given separately because from_addr may name a system other than the
    // link that hands the packet over.
    args.insert(args.end(), {"TOADDR", m.to_addr, "PKTFROMADDR", link_});
  }
  // A given MSGID is already in the body file and the remaining mode wants none, so crashwrite
  // must not add its own in either case.
  if (m.msgid != OutgoingMessage::MsgId::kCrashwrite) args.push_back("NOMSGID");

  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!RunTool(kCrashwrite, args)) return false;
    std::vector<std::string> made;
    // Earlier packets are still in the directory, so the new one is found as the file not yet
    // listed in staged_.
    for (const auto& f : PacketFilesIn(stage_dir_)) {
      if (std::find(staged_.begin(), staged_.end(), f) == staged_.end()) made.push_back(f);
    }
    if (made.size() != 1) {
      runs_ += "crashwrite made " + std::to_string(made.size()) + " packets\n";
      return false;
    }
    // It stays, so that the next serial differs from this one.
    staged_.push_back(made[0]);
    Packet p;
    std::string why;
    if (!ReadPacket(made[0], p, &why) || p.messages.size() != 1) {
      runs_ += "crashwrite's packet does not decode: " + why + "\n";
      return false;
    }
    last_msgid_ = p.messages[0].Kludge("MSGID");
    // Only serials made by crashwrite are retried; a given MSGID may repeat, which lets a test
    // send a duplicate on purpose.
    if (m.msgid == OutgoingMessage::MsgId::kCrashwrite &&
        std::find(msgids_.begin(), msgids_.end(), last_msgid_) != msgids_.end()) {
      // crashwrite's serial follows the clock; wait for it to move on.
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      continue;
    }
    if (!last_msgid_.empty()) msgids_.push_back(last_msgid_);
    char name[32];
    // The counter is shared with AddToToss, so queued names do not collide and sort in the order
    // of queueing: 00000001.pkt, 00000002.pkt and so on.
    std::snprintf(name, sizeof name, "%08x.pkt", ++packet_seq_);
    std::error_code ec;
    fs::copy_file(made[0], toss_dir_ + "/" + name, ec);
    if (ec) {
      runs_ += "cannot copy the packet: " + ec.message() + "\n";
      return false;
    }
    return true;
  }
  runs_ += "crashwrite kept making the same MSGID serial\n";
  return false;
}

// A zero exit code is not enough: a packet left behind or a message filed in BAD also counts as
// failure. BAD is not emptied here, so one bad message makes later calls fail too.
bool CrashmailPeer::Toss() {
  if (!RunTool(kCrashmail, {"SETTINGS", config_, "TOSSDIR", toss_dir_, "NOSECURITY"})) return false;
  auto left = PacketFilesIn(toss_dir_);
  if (!left.empty()) {
    runs_ += "crashmail left " + std::to_string(left.size()) + " packets untossed\n";
    return false;
  }
  const std::vector<std::string> bad = ListDir(root_ + "/crashmail/bad");
  if (!bad.empty()) {
    runs_ += "crashmail put " + std::to_string(bad.size()) + " files into BAD\n";
    return false;
  }
  return true;
}

bool CrashmailPeer::Scan(std::vector<Packet>& packets, std::vector<std::string>* packet_files) {
  packets.clear();
  if (packet_files != nullptr) packet_files->clear();
  // Clearing both directories first means the result holds this scan's packets alone. Files
  // reported by an earlier Scan are gone after this, so copy them before scanning again.
  EmptyDir(outbound_dir_);
  EmptyDir(packet_dir_);
  if (!RunTool(kCrashmail, {"SETTINGS", config_, "SCAN"})) return false;
  std::vector<std::string> files = PacketFilesIn(outbound_dir_);
  for (const auto& f : PacketFilesIn(packet_dir_)) files.push_back(f);
  for (const auto& f : files) {
    Packet p;
    std::string why;
    if (!ReadPacket(f, p, &why)) {
      runs_ += why + "\n";
      return false;
    }
    packets.push_back(std::move(p));
    // Added in step with the packets, so equal indexes in the two lists belong together.
    if (packet_files != nullptr) packet_files->push_back(f);
  }
  return true;
}

// Queues an existing packet, such as one exported by another peer's Scan, for the next Toss. The
// source file stays where it is.
bool CrashmailPeer::AddToToss(const std::string& packet_file) {
  char name[32];
  std::snprintf(name, sizeof name, "%08x.pkt", ++packet_seq_);
  std::error_code ec;
  fs::copy_file(packet_file, toss_dir_ + "/" + name, ec);
  if (ec) runs_ += "cannot copy " + packet_file + ": " + ec.message() + "\n";
  return !ec;
}

// Puts the recorded runs first and crashmail's own log after them; a log file that cannot be
// opened is left out.
std::string CrashmailPeer::Log() const {
  std::string log = runs_;
  std::ifstream in(log_file_, std::ios::binary);
  if (in) {
    log += "--- " + log_file_ + ":\n";
    log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return log;
}

}  // namespace tolkar::test
