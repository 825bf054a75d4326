#pragma once

// Made-up echomail for the benchmark bases: the messages of one echo area
// as a tosser stores them, before any base format is applied.
//
// Every message has a MSGID line with a serial no other message of the
// base has, a PID line, a body of a few lines (200 to 600 bytes: a
// greeting, sometimes quotes, text and a sign-off), a tear line, an origin
// line with the sender's address, one or two SEEN-BY lines and a PATH line.
// Senders, subjects and addresses are drawn from fixed pools, so the same
// count and share always give the same bytes. A share of the messages,
// spread evenly over the base, is addressed to kRobotName; the others go to
// "All" or to one of the senders (never to a name that matches
// kRobotName or kNobodyName in any case).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolkar::bench {

// The name the answering configuration looks for.
inline constexpr std::string_view kRobotName = "Robot";
// A name no message of a benchmark base is addressed to.
inline constexpr std::string_view kNobodyName = "Nobody Here";

// One message. The body holds every text line up to and including the
// origin line, each ended by CR; SEEN-BY and PATH are kept apart because
// the formats store them differently.
struct EchoMessage {
  std::string from;
  std::string to;
  std::string subject;
  uint16_t zone = 0, net = 0, node = 0, point = 0;  // the sender's address
  std::string address;                              // the same as text, "2:5020/2" or "2:5020/2.7"
  std::string msgid;                                // value of the MSGID line: address and serial
  std::string pid;                                  // value of the PID line
  std::string body;
  std::vector<std::string> seen_by;  // values of the SEEN-BY lines ("5020/1 2 52")
  std::string path;                  // value of the PATH line ("5020/2 1")
  // When it was written, counted without a time zone.
  uint32_t unix_time = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class EchoMailGenerator {
 public:
  // `count` messages, of which count * share_ppm / 1e6 (rounded down) are
  // addressed to kRobotName.
  EchoMailGenerator(uint64_t count, uint32_t share_ppm);

  // Fills `m` with the next message; false once all `count` are out.
  // The strings of `m` are reused, so a loop over a million messages does
  // not allocate for each one.
  bool Next(EchoMessage& m);

  uint64_t count() const { return count_; }
  // How many of all the messages are addressed to kRobotName.
  uint64_t to_robot() const;

 private:
  uint64_t Random();
  uint64_t Below(uint64_t n) { return Random() % n; }

  uint64_t count_;
  uint32_t share_ppm_;
  uint64_t made_ = 0;
  uint64_t state_;
  uint32_t clock_;
};

// "DD Mon YY  HH:MM:SS", the date text of the *.MSG and Squish headers.
std::string FtscDate(const EchoMessage& m);
// The packed DOS date and time words.
uint16_t DosDate(const EchoMessage& m);
uint16_t DosTime(const EchoMessage& m);

}  // namespace tolkar::bench
