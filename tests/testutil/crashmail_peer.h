#pragma once

// A real FidoNet tosser as a peer of the tests: Debian's crashmail, run
// entirely inside a directory of the test (configuration, inbound, outbound,
// logs, dupe file, the message area itself). Packets are made with
// crashwrite and tossed with "crashmail SETTINGS <cfg> TOSSDIR <dir>
// NOSECURITY"; "crashmail SETTINGS <cfg> SCAN" exports the area's new local
// messages into packets, which the small packet reader below decodes from
// the FidoNet packet layout (58-byte header, packed messages, two NUL bytes
// at the end).
//
// Tests that use it must call CrashmailAvailable() first and GTEST_SKIP()
// loudly when it is false.
//
// The configured system: crashmail's own address is kLocalAddress (the
// address the answerer runs under), and the one link, from which every
// tossed packet comes and to which the area is exported, is kLinkAddress.
//
// A peer has either the echo area kAreaTag or a netmail area. Netmail that
// crashmail tosses is stored there when it is addressed to kLocalAddress or
// to one of the further addresses the test names (an IMPORT line: points of
// this node, nodes sharing the area); netmail to anywhere else would go to
// the BAD area, which Toss() reports. SCAN routes the area's new netmail
// for the link and its points directly to the link, and all other netmail
// to the host of the net, kHostAddress (ROUTE lines), in packets of the
// outbound.

#include <cstdint>
#include <string>
#include <vector>

#include "testutil/temp_dir.h"

namespace tolkar::test {

inline constexpr const char* kCrashmail = "/usr/bin/crashmail";
inline constexpr const char* kCrashwrite = "/usr/bin/crashwrite";

// Whether both crashmail and crashwrite are installed and runnable.
bool CrashmailAvailable();
// The message a test should give to GTEST_SKIP() when they are not.
std::string CrashmailMissingMessage();

// One message of a FidoNet packet.
struct PacketMessage {
  uint16_t orig_node = 0;
  uint16_t dest_node = 0;
  uint16_t orig_net = 0;
  uint16_t dest_net = 0;
  uint16_t attribute = 0;
  uint16_t cost = 0;
  std::string date_time;  // the 20-byte field, up to its NUL
  std::string to_name;
  std::string from_name;
  std::string subject;
  std::string text;  // raw, lines ended by CR, AREA line and kludges included

  // The text cut into lines at CR (a LF after a CR is dropped); a last line
  // without CR is kept.
  std::vector<std::string> Lines() const;
  // The tag of a leading "AREA:" line, empty for netmail.
  std::string Area() const;
  // The data of the first kludge line "\x01<keyword> ..." / "\x01<keyword>: ..."
  // (the text after the keyword, the colon and one space); empty when absent.
  std::string Kludge(const std::string& keyword) const;
  bool HasKludge(const std::string& keyword) const;
  // The lines that are neither the AREA line nor kludges nor SEEN-BY lines.
  std::vector<std::string> BodyLines() const;
};

struct Packet {
  uint16_t orig_zone = 0, orig_net = 0, orig_node = 0, orig_point = 0;
  uint16_t dest_zone = 0, dest_net = 0, dest_node = 0, dest_point = 0;
  uint16_t version = 0;  // 2
  std::string password;
  std::vector<PacketMessage> messages;
};

// Decodes a packet; false with a reason when it does not follow the layout.
bool ParsePacket(const Bytes& bytes, Packet& out, std::string* error = nullptr);
bool ReadPacket(const std::string& path, Packet& out, std::string* error = nullptr);

// A message for crashwrite to put into a packet.
struct OutgoingMessage {
  enum class MsgId {
    kCrashwrite,  // crashwrite makes one ("<from_addr> <serial>")
    kNone,        // no MSGID line at all
    kGiven,       // the line "\x01MSGID: <msgid>" given below
  };
  std::string from_name = "John Smith";
  std::string from_addr;  // empty: the link's address
  std::string to_name = "All";
  // Empty: an echomail of the area kAreaTag. Otherwise a netmail to this
  // address (crashwrite adds INTL, and FMPT/TOPT for points); its packet
  // comes from the link, also when the sender is one of the link's points.
  std::string to_addr;
  std::string subject = "Hello";
  MsgId msgid = MsgId::kCrashwrite;
  std::string msgid_text;  // for kGiven, e.g. "2:5020/2 0badcafe"
  // Extra kludge lines put before the body, each without its 0x01, e.g.
  // "TZUTC: 0300".
  std::vector<std::string> kludges;
  // Body lines; crashwrite adds its tear line and the origin line below.
  std::vector<std::string> body = {"Hello there."};
  std::string origin = "A test system";
};

class CrashmailPeer {
 public:
  enum class AreaType { kJam, kMsg };

  static constexpr const char* kLocalAddress = "2:5020/1";
  static constexpr const char* kLinkAddress = "2:5020/2";
  static constexpr const char* kAreaTag = "TOLKAR.TEST";
  // Where a netmail peer routes what is not for the link or its points.
  static constexpr const char* kHostAddress = "2:5020/0";

  // The netmail area of a peer.
  struct NetmailArea {
    AreaType type = AreaType::kMsg;
    std::string path;  // as for the echo area below
    // Addresses besides kLocalAddress whose netmail is stored in the area.
    std::vector<std::string> also_for;
  };

  // Everything lives under `root` (normally a TempDir's path): the
  // configuration, the packet directories, the log and a BAD area. The echo
  // area kAreaTag is of `type` at `area_path` (for JAM the base path
  // without extension, for MSG the directory); it is exported to the link.
  CrashmailPeer(std::string root, AreaType type, std::string area_path);
  // The same system with the netmail area `netmail` instead of the echo
  // area.
  CrashmailPeer(std::string root, NetmailArea netmail);

  // The link's side: a system whose own address is kLinkAddress and whose
  // one link is kLocalAddress, with the echo area kAreaTag of `type` at
  // `area_path`. It tosses what the other side exports (AddToToss) as the
  // node at the far end of the link would.
  static CrashmailPeer LinkSide(std::string root, AreaType type, std::string area_path);

  const std::string& ConfigPath() const { return config_; }
  const std::string& AreaPath() const { return area_path_; }
  // The directory packets are tossed from.
  const std::string& TossDir() const { return toss_dir_; }

  // Makes one packet with crashwrite into the toss directory, under a name
  // of its own. crashwrite takes its MSGID serial from the name it gives the
  // packet, the clock's second and a counter that skips the names present
  // in its directory; the packets made before stay there, so serials do not
  // repeat within a second. With MsgId::kCrashwrite it still waits, should
  // a serial repeat all the same, until it differs from every one made
  // before. False on failure (see Log()).
  bool WritePacket(const OutgoingMessage& m);
  // The MSGID data of the packet last written ("" when it has none).
  const std::string& LastMsgId() const { return last_msgid_; }

  // Tosses every packet of the toss directory into the area. False when
  // crashmail fails, leaves packets behind or puts messages into BAD.
  bool Toss();

  // Runs SCAN and decodes every packet that lands in the outbound and
  // packet directories (which are emptied first, so only the new export is
  // seen); their paths into `files` when it is given. False when crashmail
  // fails or a packet does not decode.
  bool Scan(std::vector<Packet>& packets, std::vector<std::string>* files = nullptr);

  // Puts a copy of a packet (another system's export) into the toss
  // directory, for the next Toss. False when it cannot be copied.
  bool AddToToss(const std::string& packet_file);

  // The output of every crashmail and crashwrite run so far, and the
  // contents of crashmail's log file, for failure messages.
  std::string Log() const;

 private:
  CrashmailPeer(std::string root, AreaType type, std::string area_path, bool netmail,
                std::vector<std::string> also_for, bool link_side = false);
  bool RunTool(const std::string& program, const std::vector<std::string>& args);
  void WriteConfig();

  std::string root_;
  AreaType type_;
  std::string area_path_;
  bool netmail_ = false;
  std::vector<std::string> also_for_;
  // This system's address and its link's: kLocalAddress and kLinkAddress,
  // or the other way round for the link's side.
  std::string here_;
  std::string link_;
  std::string config_;
  std::string toss_dir_;
  std::string stage_dir_;
  std::string outbound_dir_;
  std::string packet_dir_;
  std::string temp_dir_;
  std::string inbound_dir_;
  std::string log_file_;
  std::string runs_;
  std::string last_msgid_;
  std::vector<std::string> msgids_;
  std::vector<std::string> staged_;  // the packets crashwrite made so far
  int packet_seq_ = 0;
};

}  // namespace tolkar::test
