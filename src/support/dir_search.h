#pragma once

// A directory listing in progress, DOS style: FindFirst takes a path whose
// last level may hold the wildcards "?" and "*" (matched without regard to
// case; "*.*" matches every name) and an attribute mask. Plain files always
// match; directories, hidden entries (names beginning with ".") and the
// like only when the mask includes their bit. After each call the entry
// fields describe the entry found (stale when nothing was found).
//
// FindFirst describes every entry it finds (a stat and an access each).
// Two cheaper operations serve callers that need less: FindAny answers
// whether FindFirst would find anything, and ListEntries reads a directory
// once for a caller that keeps what it needs of it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolkar {

class DirSearch {
 public:
  static constexpr uint16_t kReadOnly = 0x01;
  static constexpr uint16_t kHidden = 0x02;
  static constexpr uint16_t kSystem = 0x04;
  static constexpr uint16_t kVolumeLabel = 0x08;
  static constexpr uint16_t kDirectory = 0x10;
  static constexpr uint16_t kArchive = 0x20;
  static constexpr uint16_t kAnyFile = 0x3F;

  DirSearch();
  // Slot 3 (Done).
  virtual ~DirSearch();
  // Slot 0.
  virtual bool FindFirst(const std::string& path, uint16_t attributes);
  // Slot 1.
  virtual bool FindNext();
  // Slot 2: nothing to do.
  virtual void FindClose();

  // Whether FindFirst(path, attributes) would find an entry. It stops at
  // the first entry that qualifies, in directory order, and leaves the
  // entry fields as they were.
  virtual bool FindAny(const std::string& path, uint16_t attributes);

  // What an entry is, symbolic links followed (kDangling: a link that leads
  // nowhere). FindFirst's plain files are the kFile entries whose names do
  // not begin with ".".
  enum class EntryKind { kFile, kDirectory, kOther, kDangling };
  // Reads the directory `dir` (resolved as every path is) once, and calls
  // `found` with the name and kind of each entry but "." and ".." whose
  // name `wanted` accepts, in the order the file system gives them. The
  // kind comes from the listing itself; only a symbolic link, or an entry
  // of a file system that does not tell, costs a stat. False, and no call,
  // when the directory cannot be read.
  virtual bool ListEntries(const std::string& dir,
                           const std::function<bool(std::string_view name)>& wanted,
                           const std::function<void(std::string_view name, EntryKind kind)>& found);

  std::string Name;     // entry last found
  uint32_t Attr = 0;    // its attribute bits
  uint32_t Time = 0;    // packed DOS date (low) and time (high)
  uint32_t Size = 0;

 private:
  struct Entry {
    std::string name;
    uint32_t attr;
    uint32_t time;
    uint32_t size;
  };
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
};

}  // namespace tolkar
