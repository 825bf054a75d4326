/*
 * Makes a repeatable run of synthetic echo messages and turns their times into the date forms of
 * message headers. Next picks sender, addressee, subject and time, then builds the body and the
 * routing lines. The random choices come from one shared state, so adding or removing a single
 * draw shifts the values of all later messages. Which messages go to the robot follows from the
 * message index instead, without a draw. FtscDate, DosDate and DosTime read the broken-down time
 * that Next has filled in.
 */
#include "bench/echomail.h"

#include <array>
#include <cstdio>

namespace tolkar::bench {

namespace {

constexpr std::array<std::string_view, 24> kFirstNames = {
    "Ivan",  "Sergey", "Alexey",  "Dmitry", "Andrey", "Nikolay", "Pavel",   "Oleg",
    "Vadim", "Yuri",   "Mikhail", "Boris",  "Elena",  "Olga",    "Tatyana", "Natalia",
    "John",  "Peter",  "Michael", "Thomas", "Jan",    "Kees",    "Hans",    "Marco"};

constexpr std::array<std::string_view, 24> kLastNames = {
    "Petrov",  "Ivanov", "Sidorov", "Kuznetsov", "Smirnov", "Popov",   "Volkov",  "Sokolov",
    "Lebedev", "Kozlov", "Novikov", "Morozov",   "Orlov",   "Fedorov", "Zaitsev", "Belov",
    "Smith",   "Jones",  "Miller",  "de Vries",  "Jansen",  "Bakker",  "Schmidt", "Rossi"};

constexpr std::array<uint16_t, 8> kNets = {5020, 5020, 5020, 5030, 5010, 5000, 450, 463};

constexpr std::array<std::string_view, 20> kSubjects = {
    "Modem settings",   "Point setup",      "Tosser config",    "Nodelist update",
    "Echo rules",       "Old hardware",     "BBS software",     "Weekend meeting",
    "Binkp over IPv6",  "Areafix commands", "Lost echomail",    "Dupes again",
    "DOS box on Linux", "Message editors",  "Polling schedule", "Fidonet history",
    "Packet passwords", "New node here",    "Mailer logs",      "Sysop wanted"};

constexpr std::array<std::string_view, 8> kPids = {
    "LineEdit 2.4", "LineEdit 2.5", "PointWriter 1.12", "PointWriter 1.13",
    "TermNote 0.9", "EchoPad 3.1",  "EchoPad 3.2",      "QuickQuote 1.0"};

constexpr std::array<std::string_view, 12> kStations = {
    "Night Owl BBS",   "Kitchen Table Point", "Old School Station", "Riverside Node",
    "Quiet Corner",    "The Basement",        "North Gate BBS",     "Radio Shack Point",
    "Sleepless Modem", "Grey Cat Station",    "Lighthouse BBS",     "Hill Top Node"};

constexpr std::array<std::string_view, 96> kWords = {
    "the",     "a",      "and",      "to",      "of",      "in",      "is",     "it",
    "that",    "for",    "on",       "with",    "as",      "was",     "not",    "but",
    "my",      "your",   "this",     "have",    "from",    "they",    "will",   "one",
    "all",     "would",  "there",    "their",   "what",    "so",      "up",     "out",
    "if",      "about",  "who",      "get",     "which",   "go",      "me",     "when",
    "make",    "can",    "like",     "time",    "no",      "just",    "him",    "know",
    "take",    "people", "into",     "year",    "good",    "some",    "could",  "them",
    "see",     "other",  "than",     "then",    "now",     "look",    "only",   "come",
    "modem",   "node",   "point",    "echo",    "mailer",  "tosser",  "packet", "nodelist",
    "sysop",   "uplink", "poll",     "config",  "area",    "netmail", "binkp",  "session",
    "crash",   "hold",   "outbound", "inbound", "archive", "kludge",  "origin", "tearline",
    "seen-by", "path",   "zone",     "net",     "hub",     "host",    "region", "moderator"};

constexpr std::array<std::string_view, 6> kGreetings = {"Hello",    "Hi",          "Greetings",
                                                        "Good day", "Hello there", "Hey"};
constexpr std::array<std::string_view, 5> kSignOffs = {"WBR", "Best regards", "Cheers",
                                                       "Bye for now", "Regards"};

// The SEEN-BY lines of the area: the nodes the echo goes to.
constexpr std::array<std::string_view, 4> kSeenBy1 = {
    "450/1024 463/68 5000/111 5010/352 5020/1 2 52 113 545 715 758 830 1042",
    "450/1024 463/68 5010/352 5020/1 2 52 113 715 758 830 1042 2140",
    "463/68 5000/111 5010/352 5020/1 2 52 545 715 830 1042 4441",
    "450/1024 5000/111 5010/352 5020/1 2 52 113 545 715 758 830 1042"};
constexpr std::array<std::string_view, 2> kSeenBy2 = {"5030/115 1081 1474 1957",
                                                      "5030/115 1081 1474 1957 2404"};

constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ull;
// 2024-01-01 00:00:00.
constexpr uint32_t kFirstTime = 1704067200;

// Turns days since 1970-01-01 into a calendar date. Years are counted from 1 March, which puts the
// leap day last, in eras of 400 years or 146097 days. Day 19723 becomes 739191: era 5, day 8706 of
// the era, year 23, day 306 of that year, and so 1 January 2024.
void DaysToCivil(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down: day -1
  // belongs to era -1.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

void AppendNumber(std::string& out, uint64_t v) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
  out.append(text, static_cast<std::size_t>(n));
}

void AppendHex8(std::string& out, uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
}

// Compares the rounded-down totals after and before message k; a step up makes it a robot message.
// With share_ppm 250000 the total reaches 1 at k = 3 and 2 at k = 7. Over all messages the steps
// add up to to_robot(), provided share_ppm is at most 1000000.
bool IsRobotMessage(uint64_t k, uint32_t share_ppm) {
  return ((k + 1) * share_ppm) / 1000000 > (k * share_ppm) / 1000000;
}

}  // namespace

EchoMailGenerator::EchoMailGenerator(uint64_t count, uint32_t share_ppm)
    : count_(count), share_ppm_(share_ppm), state_(kSeed), clock_(kFirstTime) {}

uint64_t EchoMailGenerator::to_robot() const { return count_ * share_ppm_ / 1000000; }

uint64_t EchoMailGenerator::Random() {
  // splitmix64: fast, and the same sequence on every machine.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Leaves m untouched once the count is reached; otherwise overwrites every field, as m may still
// hold the message before.
bool EchoMailGenerator::Next(EchoMessage& m) {
  if (made_ == count_) return false;
  const uint64_t k = made_++;

  // The sender: a fixed address for each of the names.
  const uint64_t sender = Below(kFirstNames.size() * kLastNames.size());
  // One draw gives both names, the remainder the first and the quotient the last: sender 50 is 2
  // and 2, Alexey Sidorov.
  const std::size_t first = sender % kFirstNames.size();
  const std::size_t last = sender / kFirstNames.size();
  m.from.assign(kFirstNames[first]).append(" ").append(kLastNames[last]);
  m.zone = 2;
  m.net = kNets[sender % kNets.size()];
  // 37 and 4000 share no factor, so the 576 senders get different node numbers, from 2 to 4001;
  // sender 50 gets 1852.
  m.node = static_cast<uint16_t>(2 + (sender * 37) % 4000);  // never /1: that is the robot's node
  // About one sender in five is a point; 0 means none and is left out of the address. Sender 50
  // gets 1 + 16, hence 2:5020/1852.17.
  m.point = sender % 5 == 0 ? static_cast<uint16_t>(1 + sender % 17) : 0;
  m.address.clear();
  AppendNumber(m.address, m.zone);
  m.address += ':';
  AppendNumber(m.address, m.net);
  m.address += '/';
  AppendNumber(m.address, m.node);
  if (m.point != 0) {
    m.address += '.';
    AppendNumber(m.address, m.point);
  }

  // The addressee.
  const bool to_robot = IsRobotMessage(k, share_ppm_);
  bool to_all = false;
  // A robot message takes no draw here, so another share also changes the random values that
  // follow.
  if (to_robot) {
    m.to.assign(kRobotName);
  } else if (Below(4) != 0) {
    m.to.assign("All");
    to_all = true;
  } else {
    const uint64_t other = Below(kFirstNames.size() * kLastNames.size());
    m.to.assign(kFirstNames[other % kFirstNames.size()])
        .append(" ")
        .append(kLastNames[other / kFirstNames.size()]);
  }
  const bool reply = !to_all && Below(3) != 0;
  m.subject.assign(reply ? "Re: " : "").append(kSubjects[Below(kSubjects.size())]);

  // Serials step by 7 from a fixed start: unique across the base for any
  // count below 2^32 / 7.
  m.msgid.assign(m.address).append(" ");
  AppendHex8(m.msgid, static_cast<uint32_t>(0x65000000u + k * 7));
  m.pid.assign(kPids[Below(kPids.size())]);

  // Steps of 20 to 619 seconds keep the messages in time order. Even at the longest step the
  // 32-bit clock lasts for over 4 million messages.
  clock_ += static_cast<uint32_t>(20 + Below(600));
  m.unix_time = clock_;
  DaysToCivil(clock_ / 86400, m.year, m.month, m.day);
  const uint32_t in_day = clock_ % 86400;
  m.hour = static_cast<int>(in_day / 3600);
  m.minute = static_cast<int>(in_day / 60 % 60);
  m.second = static_cast<int>(in_day % 60);

  // The body: greeting, perhaps quotes, text wrapped at 72, sign-off.
  std::string& b = m.body;
  b.clear();
  const std::size_t target = 200 + Below(360);
  // A name without a space makes find return npos, and substr then takes it whole, as with All.
  const std::string_view to_first = std::string_view(m.to).substr(0, m.to.find(' '));
  b.append(kGreetings[Below(kGreetings.size())]).append(", ").append(to_first).append("!\r\r");
  if (reply) {
    const std::size_t space = m.to.find(' ');
    // Quotes carry the addressee's initials: Ivan Petrov gives IP, Robot gives R, and Jan de Vries
    // gives Jd, since the letter after the first space is taken.
    std::string initials(1, m.to[0]);
    if (space != std::string::npos && space + 1 < m.to.size()) initials += m.to[space + 1];
    const uint64_t quotes = 1 + Below(3);
    for (uint64_t q = 0; q < quotes; ++q) {
      b.append(" ").append(initials).append("> ");
      const uint64_t words = 5 + Below(6);
      for (uint64_t w = 0; w < words; ++w) {
        if (w != 0) b += ' ';
        b.append(kWords[Below(kWords.size())]);
      }
      b += '\r';
    }
    b += '\r';
  }
  const std::string_view sign_off = kSignOffs[Below(kSignOffs.size())];
  // Length of what follows the text: full stop and two CRs, sign-off, comma and space, name, CR.
  // WBR and Ivan make 3 + 3 + 2 + 4 + 1 = 13.
  const std::size_t closing = 3 + sign_off.size() + 2 + kFirstNames[first].size() + 1;
  std::size_t line_start = b.size();
  // At least eight words are written, even when quotes have used up the target. After that the
  // text stops once body and closing reach it; tear line and origin come on top.
  for (int words = 0; words < 8 || b.size() + closing < target; ++words) {
    const std::string_view word = kWords[Below(kWords.size())];
    if (b.size() - line_start + 1 + word.size() > 72) {
      b += '\r';
      line_start = b.size();
    } else if (b.size() != line_start) {
      b += ' ';
    }
    b.append(word);
    if (Below(9) == 0) b += '.';
  }
  if (b.back() != '.') b += '.';
  b.append("\r\r").append(sign_off).append(", ").append(kFirstNames[first]).append("\r");

  // Tear line and origin.
  b.append("--- ").append(m.pid).append("\r");
  b.append(" * Origin: ").append(kStations[sender % kStations.size()]).append(" (");
  b.append(m.address).append(")\r");

  // Where it went: the echo's SEEN-BY, and the path from the sender's node
  // through the hub.
  m.seen_by.resize(Below(2) == 0 ? 1 : 2);
  m.seen_by[0].assign(kSeenBy1[Below(kSeenBy1.size())]);
  if (m.seen_by.size() == 2) m.seen_by[1].assign(kSeenBy2[Below(kSeenBy2.size())]);
  m.path.clear();
  AppendNumber(m.path, m.net);
  m.path += '/';
  AppendNumber(m.path, m.node);
  // A number without a net takes the net before it, so 52 here means 5020/52.
  m.path.append(m.net == 5020 ? " 5020/52" : " 5020/1042 52");
  return true;
}

// m.month has to be 1 to 12, so a message that Next has not filled cannot be passed.
std::string FtscDate(const EchoMessage& m) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[24];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", m.day,
                kMonths[static_cast<std::size_t>(m.month - 1)], m.year % 100, m.hour, m.minute,
                m.second);
  return text;
}

// Year since 1980 from bit 9, month from bit 5, day below: 1 January 2024 gives 44 * 512 + 32 + 1
// = 0x5821.
uint16_t DosDate(const EchoMessage& m) {
  return static_cast<uint16_t>(((m.year - 1980) << 9) | (m.month << 5) | m.day);
}

// Five bits are left for the seconds, so they are stored halved: 12:34:57 gives 0x645C, which
// reads back as 12:34:56.
uint16_t DosTime(const EchoMessage& m) {
  return static_cast<uint16_t>((m.hour << 11) | (m.minute << 5) | (m.second / 2));
}

}  // namespace tolkar::bench
