#include "support/dir_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "support/date_time.h"
#include "support/path.h"
#include "support/text.h"

namespace tolkar {

namespace {

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(UpCaseAscii(static_cast<unsigned char>(c)));
  return out;
}

// DOS matching without regard to case; "*.*" takes every name, also one
// without a dot.
bool NameMatches(const std::string& name, const std::string& upper_pattern) {
  if (upper_pattern == "*.*") return true;
  return WildMatch(AsciiUpper(name), upper_pattern);
}

uint32_t DosTime(time_t mtime) {
  tm local{};
  localtime_r(&mtime, &local);
  MsgDateTime t;
  int year = local.tm_year + 1900;
  // The packed form holds 1980 to 2107; outside it the nearest end is used.
  if (year < 1980) {
    t.Year = 1980;
    t.Month = 1;
    t.Day = 1;
  } else if (year > 2107) {
    t.Year = 2107;
    t.Month = 12;
    t.Day = 31;
    t.Hour = 23;
    t.Minute = 59;
    t.Second = 58;
  } else {
    t.Year = static_cast<uint16_t>(year);
    t.Month = static_cast<uint16_t>(local.tm_mon + 1);
    t.Day = static_cast<uint16_t>(local.tm_mday);
    t.Hour = static_cast<uint16_t>(local.tm_hour);
    t.Minute = static_cast<uint16_t>(local.tm_min);
    t.Second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  }
  DosStamp s = PackDosStamp(t);
  return static_cast<uint32_t>(s.Date) | (static_cast<uint32_t>(s.Time) << 16);
}

}  // namespace

DirSearch::DirSearch() = default;

DirSearch::~DirSearch() = default;

bool DirSearch::FindFirst(const std::string& path, uint16_t attributes) {
  entries_.clear();
  next_ = 0;

  const std::string norm = NormalizeSeparators(path);
  const std::size_t cut = norm.rfind('/');
  const std::string pattern = cut == std::string::npos ? norm : norm.substr(cut + 1);
  if (pattern.empty()) return false;
  const std::string dir = cut == std::string::npos ? std::string(".")
                          : cut == 0               ? std::string("/")
                                                   : ResolvePath(norm.substr(0, cut));
  const std::string upper_pattern = AsciiUpper(pattern);

  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (NameMatches(e->d_name, upper_pattern)) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  // Directory order differs between file systems; a sorted listing makes
  // every run walk the entries alike.
  std::sort(names.begin(), names.end());

  const std::string prefix = dir == "/" ? dir : dir + "/";
  // Directories, hidden and system entries are found only when asked for;
  // read-only and archive entries always.
  const uint32_t special = kHidden | kSystem | kVolumeLabel | kDirectory;
  for (const std::string& name : names) {
    const std::string full = prefix + name;
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) continue;  // a dangling link
    uint32_t attr = 0;
    const bool dot_entry = name == "." || name == "..";
    if (S_ISDIR(st.st_mode)) {
      attr |= kDirectory;
    } else if (S_ISREG(st.st_mode)) {
      attr |= kArchive;
    } else {
      attr |= kSystem;  // devices, pipes, sockets
    }
    if (name[0] == '.' && !dot_entry) attr |= kHidden;
    if (!dot_entry && ((st.st_mode & 0222) == 0 || ::access(full.c_str(), W_OK) != 0)) {
      attr |= kReadOnly;
    }
    if ((attr & special & ~static_cast<uint32_t>(attributes)) != 0) continue;
    Entry entry;
    entry.name = name;
    entry.attr = attr;
    entry.time = DosTime(st.st_mtime);
    entry.size = S_ISDIR(st.st_mode) ? 0
                 : st.st_size > static_cast<off_t>(UINT32_MAX)
                     ? UINT32_MAX
                     : static_cast<uint32_t>(st.st_size);
    entries_.push_back(std::move(entry));
  }
  return FindNext();
}

bool DirSearch::FindNext() {
  if (next_ >= entries_.size()) return false;
  const Entry& e = entries_[next_++];
  Name = e.name;
  Attr = e.attr;
  Time = e.time;
  Size = e.size;
  return true;
}

void DirSearch::FindClose() {}

}  // namespace tolkar
