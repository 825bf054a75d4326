#pragma once

// A directory listing in progress, DOS style: FindFirst takes a path whose
// last level may hold the wildcards "?" and "*" (matched without regard to
// case; "*.*" matches every name) and an attribute mask. Plain files always
// match; directories, hidden entries (names beginning with ".") and the
// like only when the mask includes their bit. After each call the entry
// fields describe the entry found (stale when nothing was found).

#include <cstdint>
#include <string>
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
