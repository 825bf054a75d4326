#include "support/dir_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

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

// Splits a FindFirst path into the directory as it is on disk and the
// upper-case pattern of its last level; false for an empty pattern.
bool SplitSearchPath(const std::string& path, std::string& dir, std::string& upper_pattern) {
  const std::string norm = NormalizeSeparators(path);
  const std::size_t cut = norm.rfind('/');
  const std::string pattern = cut == std::string::npos ? norm : norm.substr(cut + 1);
  if (pattern.empty()) return false;
  dir = cut == std::string::npos ? std::string(".")
        : cut == 0               ? std::string("/")
                                 : ResolvePath(norm.substr(0, cut));
  upper_pattern = AsciiUpper(pattern);
  return true;
}

std::string EntryPrefix(const std::string& dir) {
  return !dir.empty() && dir.back() == '/' ? dir : dir + "/";
}

// Directories, hidden and system entries are found only when asked for;
// read-only and archive entries always.
constexpr uint32_t kSpecial =
    DirSearch::kHidden | DirSearch::kSystem | DirSearch::kVolumeLabel | DirSearch::kDirectory;

// The attribute bits of an entry that decide whether it is found: all but
// read-only.
uint32_t KindBits(const std::string& name, const struct stat& st) {
  uint32_t attr = 0;
  const bool dot_entry = name == "." || name == "..";
  if (S_ISDIR(st.st_mode)) {
    attr |= DirSearch::kDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attr |= DirSearch::kArchive;
  } else {
    attr |= DirSearch::kSystem;  // devices, pipes, sockets
  }
  if (name[0] == '.' && !dot_entry) attr |= DirSearch::kHidden;
  return attr;
}

bool Qualifies(uint32_t attr, uint16_t attributes) {
  return (attr & kSpecial & ~static_cast<uint32_t>(attributes)) == 0;
}

DirSearch::EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return DirSearch::EntryKind::kFile;
  if (S_ISDIR(mode)) return DirSearch::EntryKind::kDirectory;
  return DirSearch::EntryKind::kOther;
}

// Closes the directory stream however the listing ends.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

}  // namespace

DirSearch::DirSearch() = default;

DirSearch::~DirSearch() = default;

bool DirSearch::FindFirst(const std::string& path, uint16_t attributes) {
  entries_.clear();
  next_ = 0;

  std::string dir, upper_pattern;
  if (!SplitSearchPath(path, dir, upper_pattern)) return false;

  DirStream d(::opendir(dir.c_str()));
  if (!d) return false;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d.get())) {
    if (NameMatches(e->d_name, upper_pattern)) names.emplace_back(e->d_name);
  }
  d.reset();
  // Directory order differs between file systems; a sorted listing makes
  // every run walk the entries alike.
  std::sort(names.begin(), names.end());

  const std::string prefix = EntryPrefix(dir);
  for (const std::string& name : names) {
    const std::string full = prefix + name;
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) continue;  // a dangling link
    uint32_t attr = KindBits(name, st);
    if (!Qualifies(attr, attributes)) continue;
    const bool dot_entry = name == "." || name == "..";
    if (!dot_entry && ((st.st_mode & 0222) == 0 || ::access(full.c_str(), W_OK) != 0)) {
      attr |= kReadOnly;
    }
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

bool DirSearch::FindAny(const std::string& path, uint16_t attributes) {
  std::string dir, upper_pattern;
  if (!SplitSearchPath(path, dir, upper_pattern)) return false;
  DirStream d(::opendir(dir.c_str()));
  if (!d) return false;
  const std::string prefix = EntryPrefix(dir);
  // Whether an entry qualifies does not depend on the others, so the first
  // one decides; the read-only bit plays no part in it.
  while (dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (!NameMatches(name, upper_pattern)) continue;
    struct stat st {};
    if (::stat((prefix + name).c_str(), &st) != 0) continue;  // a dangling link
    if (Qualifies(KindBits(name, st), attributes)) return true;
  }
  return false;
}

bool DirSearch::ListEntries(const std::string& dir,
                            const std::function<bool(std::string_view name)>& wanted,
                            const std::function<void(std::string_view name, EntryKind kind)>& found) {
  const std::string resolved = dir.empty() ? std::string(".") : ResolvePath(dir);
  DirStream d(::opendir(resolved.c_str()));
  if (!d) return false;
  const std::string prefix = EntryPrefix(resolved);
  std::string full;
  while (dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !wanted(name)) continue;
    EntryKind kind;
    switch (e->d_type) {
      case DT_REG:
        kind = EntryKind::kFile;
        break;
      case DT_DIR:
        kind = EntryKind::kDirectory;
        break;
      case DT_LNK:
      case DT_UNKNOWN: {
        // Where the link leads, or what the file system did not say.
        full.assign(prefix).append(name);
        struct stat st {};
        kind = ::stat(full.c_str(), &st) == 0 ? KindOfMode(st.st_mode) : EntryKind::kDangling;
        break;
      }
      default:
        kind = EntryKind::kOther;  // devices, pipes, sockets
        break;
    }
    found(name, kind);
  }
  return true;
}

}  // namespace tolkar
