// The worked crashmail setup of examples/crashmail, run as it stands: its
// crashmail.prefs and Tolkar configurations (with the system's directories
// moved into the test's own), and its fido-toss wrapper, which tosses,
// answers every area and scans. The toss forwards mail to a link in packets
// named after the second; the scan right after it makes packets too, and
// without the wrapper's pause it can write over them. Here every packet
// the outbound names must be there, once, for the node it is named for,
// and hold what the toss and the scan put into it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/version.h"
#include "testutil/crashmail_peer.h"
#include "testutil/run_program.h"
#include "testutil/temp_dir.h"

namespace tolkar::test {
namespace {

namespace fs = std::filesystem;

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The node a flow file of the outbound is for: its name is the net and the
// node in four hex digits each.
bool FlowNode(const std::string& name, unsigned& net, unsigned& node) {
  return name.size() == 12 && std::sscanf(name.c_str(), "%4x%4x", &net, &node) == 2;
}

struct Sent {
  unsigned net = 0, node = 0;  // the packet's destination
  PacketMessage message;
};

class CrashmailSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CrashmailAvailable()) GTEST_SKIP() << CrashmailMissingMessage();
    root_ = dir_.path();
    // The example, with the system's directories moved in here.
    const std::string example = std::string(TOLKAR_SOURCE_DIR) + "/examples/crashmail";
    fs::create_directories(root_ + "/etc/tolkar");
    for (const auto& e : fs::recursive_directory_iterator(example)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = fs::relative(e.path(), example).string();
      std::string text = ReadFileText(e.path().string());
      if (rel != "fido-toss") {
        text = ReplaceAll(text, "/var/spool/fido", root_ + "/spool");
        text = ReplaceAll(text, "/var/log/fido", root_ + "/log");
        text = ReplaceAll(text, "/etc/fido", root_ + "/etc");
      }
      const std::string to = rel == "fido-toss" ? root_ + "/fido-toss" : root_ + "/etc/" + rel;
      WriteFileText(to, text);
    }
    fs::permissions(root_ + "/fido-toss", fs::perms::owner_all);
    for (const char* d :
         {"spool/inbound", "spool/outbound", "spool/temp", "spool/bad", "spool/netmail",
          "spool/echo/robot.talk", "spool/echo/local.sysop", "log"}) {
      fs::create_directories(root_ + "/" + d);
    }
    WriteFileText(root_ + "/body.txt", "Hello Robot,\nare you there?\n");
  }

  // Makes a packet from `from_link` into the inbound.
  void Inbound(const std::vector<std::string>& args, const std::string& from_link) {
    std::vector<std::string> all = {"DIR",         root_ + "/spool/inbound",
                                    "TEXT",        root_ + "/body.txt",
                                    "PKTFROMADDR", from_link,
                                    "PKTTOADDR",   "2:5020/1"};
    all.insert(all.end(), args.begin(), args.end());
    const RunResult r = RunProgram(kCrashwrite, all, root_);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  RunResult RunWrapper() {
    return RunProgram(
        "/usr/bin/env",
        {"FIDO_PREFS=" + root_ + "/etc/crashmail.prefs", "TOLKAR_DIR=" + root_ + "/etc/tolkar",
         std::string("CRASHMAIL=") + kCrashmail, "TOLKAR=" + TolkarBinary(), "/bin/sh",
         root_ + "/fido-toss"},
        root_);
  }

  // Every message of every packet the outbound's flow files name, checked
  // on the way: each named packet exists, is named once, and is for the node
  // of its flow file. Netmail for a node goes into its ".out" packet.
  std::vector<Sent> Outbound() {
    std::vector<Sent> sent;
    std::set<std::string> named;
    const std::string outbound = root_ + "/spool/outbound";
    for (const std::string& name : ListDir(outbound)) {
      unsigned net = 0, node = 0;
      const std::string ext = fs::path(name).extension().string();
      if (ext != ".flo" && ext != ".out") continue;
      EXPECT_TRUE(FlowNode(name, net, node)) << name;
      std::vector<std::string> packets;
      if (ext == ".out") {
        packets.push_back(outbound + "/" + name);
      } else {
        std::istringstream lines(ReadFileText(outbound + "/" + name));
        for (std::string line; std::getline(lines, line);) {
          if (!line.empty() && (line[0] == '^' || line[0] == '#')) line.erase(0, 1);
          if (!line.empty()) packets.push_back(line);
        }
      }
      for (const std::string& path : packets) {
        EXPECT_TRUE(named.insert(path).second) << path << " is named twice";
        Packet p;
        std::string error;
        if (!ReadPacket(path, p, &error)) {
          ADD_FAILURE() << path << " (named by " << name << "): " << error;
          continue;
        }
        EXPECT_EQ(p.dest_net, net) << path << " named by " << name;
        EXPECT_EQ(p.dest_node, node) << path << " named by " << name;
        for (const PacketMessage& m : p.messages) sent.push_back(Sent{net, node, m});
      }
    }
    return sent;
  }

  TempDir dir_;
  std::string root_;
};

// Whether a message from `from` to `to` in `area` ("" for netmail) went to
// node 5020/`node`.
bool WentTo(const std::vector<Sent>& sent, unsigned node, const std::string& area,
            const std::string& from, const std::string& to) {
  for (const Sent& s : sent) {
    if (s.net == 5020 && s.node == node && s.message.Area() == area &&
        s.message.from_name == from && s.message.to_name == to) {
      return true;
    }
  }
  return false;
}

// The toss forwards an echomail to the downlink in a packet; the scan then
// sends the replies to both links. Without the pause the scan names its
// first packet as the toss named that one, and writes over it.
TEST_F(CrashmailSetupTest, TossAnswerAndScanLoseNoPacket) {
  // From the uplink: an echomail to the robot, and a netmail passing
  // through to the downlink. From the downlink: a message to the sysop of
  // LOCAL.SYSOP.
  Inbound({"FROMNAME", "John Smith", "FROMADDR", "2:5020/2", "TONAME", "Robot", "SUBJECT",
           "Question", "AREA", "ROBOT.TALK", "ORIGIN", "Uplink"},
          "2:5020/2");
  Inbound({"FROMNAME", "Ann Lee", "FROMADDR", "2:5020/2", "TONAME", "Bob Down", "TOADDR",
           "2:5020/3", "SUBJECT", "Passing through"},
          "2:5020/2");
  Inbound({"FROMNAME", "Peter Pan", "FROMADDR", "2:5020/3", "TONAME", "Sysop", "SUBJECT",
           "For the sysop", "AREA", "LOCAL.SYSOP", "ORIGIN", "Downlink"},
          "2:5020/3");
  if (HasFatalFailure()) return;

  const RunResult r = RunWrapper();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << ReadFileText(root_ + "/log/crashmail.log");
  // Tolkar's quiet run said nothing; crashmail's own lines are all there is.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find(TOLKAR_PRODUCT), std::string::npos) << r.out;

  // Each area was answered once, as its log says.
  const std::string log = ReadFileText(root_ + "/log/tolkar.log");
  for (const char* who : {"\"John Smith\"", "\"Peter Pan\""}) {
    EXPECT_NE(log.find(std::string("answered message 00000002 from ") + who), std::string::npos)
        << who << "\n"
        << log;
  }

  const std::vector<Sent> sent = Outbound();
  // What the toss sent on ...
  EXPECT_TRUE(WentTo(sent, 3, "ROBOT.TALK", "John Smith", "Robot"));
  EXPECT_TRUE(WentTo(sent, 3, "", "Ann Lee", "Bob Down"));
  // ... and what the scan sent, the replies.
  EXPECT_TRUE(WentTo(sent, 2, "ROBOT.TALK", "Tolkar Robot", "John Smith"));
  EXPECT_TRUE(WentTo(sent, 3, "ROBOT.TALK", "Tolkar Robot", "John Smith"));
  EXPECT_TRUE(WentTo(sent, 3, "LOCAL.SYSOP", "Tolkar Robot", "Peter Pan"));
  // The subject the sysop's area gives its replies after the include.
  for (const Sent& s : sent) {
    if (s.message.Area() == "LOCAL.SYSOP") {
      EXPECT_EQ(s.message.subject, "Re: your message to the sysop");
    }
  }
}

// The netmail area of the setup: a netmail to the robot is answered by
// netmail to its sender, which the scan sends to the uplink.
TEST_F(CrashmailSetupTest, NetmailIsAnsweredByNetmail) {
  Inbound({"FROMNAME", "Ann Lee", "FROMADDR", "2:5020/2", "TONAME", "Robot", "TOADDR", "2:5020/1",
           "SUBJECT", "Netmail question"},
          "2:5020/2");
  if (HasFatalFailure()) return;
  const RunResult r = RunWrapper();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << ReadFileText(root_ + "/log/crashmail.log");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(WentTo(Outbound(), 2, "", "Tolkar Robot", "Ann Lee"));
}

}  // namespace
}  // namespace tolkar::test
