#include "support/no_write_hooks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "support/path.h"

namespace tolkar {

namespace {

// A file read from an underlying one (or from nothing) with every write and
// cut kept in memory. Its failures behave as those of a DiskFile: sticky
// until ClearError, a short read fills the whole buffer with zeros, and a
// failed file gives -1 for its position and size.
class OverlayFile : public FileObject {
 public:
  OverlayFile(std::string name, uint32_t mode, std::unique_ptr<FileObject> under, bool append)
      : FileObject(std::move(name), mode), under_(std::move(under)), append_(append) {
    if (under_) {
      const int32_t size = under_->GetSize();
      if (size < 0) {
        Status = kOpenFailed;
        return;
      }
      size_ = static_cast<uint32_t>(size);
      under_limit_ = size_;
    }
  }

  // An object for an open that fails.
  static std::unique_ptr<FileObject> Failed(const std::string& name, uint32_t mode) {
    auto file = std::make_unique<OverlayFile>(name, mode, nullptr, false);
    file->Status = kOpenFailed;
    return file;
  }

  void Read(void* buf, uint32_t count) override {
    auto* out = static_cast<uint8_t*>(buf);
    if (count > 0) std::memset(out, 0, count);
    if (Status != kOk) return;
    const uint64_t end = uint64_t{pos_} + count;
    if (end > size_) {
      pos_ = size_;
      Status = kShortRead;
      return;
    }
    if (pos_ < under_limit_) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(end, under_limit_) - pos_);
      under_->ClearError();
      under_->Seek(static_cast<int32_t>(pos_));
      under_->Read(out, n);
      if (under_->Status != kOk) {
        std::memset(out, 0, count);
        Status = kIoError;
        return;
      }
    }
    // What was written over it.
    auto it = segments_.upper_bound(pos_);
    if (it != segments_.begin()) --it;
    for (; it != segments_.end() && it->first < end; ++it) {
      const uint64_t from = std::max<uint64_t>(it->first, pos_);
      const uint64_t to = std::min<uint64_t>(it->first + it->second.size(), end);
      if (from >= to) continue;
      std::memcpy(out + (from - pos_), it->second.data() + (from - it->first), to - from);
    }
    pos_ = static_cast<uint32_t>(end);
  }

  void Write(const void* buf, uint32_t count) override {
    if (Status != kOk || count == 0) return;
    if (append_) pos_ = size_;
    const uint64_t end = uint64_t{pos_} + count;
    if (end > INT32_MAX) {
      Status = kShortWrite;
      return;
    }
    Forget(pos_, static_cast<uint32_t>(end));
    segments_.emplace(pos_, std::string(static_cast<const char*>(buf), count));
    pos_ = static_cast<uint32_t>(end);
    size_ = std::max(size_, pos_);
  }

  void Seek(int32_t pos) override {
    if (Status != kOk) return;
    if (pos < 0) {
      Status = kIoError;
      return;
    }
    pos_ = static_cast<uint32_t>(pos);
  }

  int32_t GetPos() override { return Status != kOk ? -1 : static_cast<int32_t>(pos_); }
  int32_t GetSize() override { return Status != kOk ? -1 : static_cast<int32_t>(size_); }

  void Truncate() override {
    if (Status != kOk) return;
    // Bytes beyond the cut read as zeros should the file grow again.
    Forget(pos_, UINT32_MAX);
    under_limit_ = std::min(under_limit_, pos_);
    size_ = pos_;
  }

  void ClearError() override { Status = kOk; }

 private:
  // Drops what was written over [from, to), keeping the parts of segments
  // outside it.
  void Forget(uint32_t from, uint32_t to) {
    std::vector<std::pair<uint32_t, std::string>> kept;
    auto it = segments_.upper_bound(from);
    if (it != segments_.begin()) --it;
    while (it != segments_.end() && it->first < to) {
      const uint64_t start = it->first;
      const uint64_t stop = start + it->second.size();
      if (stop <= from) {
        ++it;
        continue;
      }
      if (start < from) kept.emplace_back(it->first, it->second.substr(0, from - start));
      if (stop > to) kept.emplace_back(to, it->second.substr(to - start));
      it = segments_.erase(it);
    }
    for (auto& piece : kept) segments_.emplace(piece.first, std::move(piece.second));
  }

  std::unique_ptr<FileObject> under_;
  bool append_;
  uint32_t pos_ = 0;
  uint32_t size_ = 0;
  // The bytes of the file beneath that still show: up to its size at the
  // open, or to the shortest cut since.
  uint32_t under_limit_ = 0;
  // What was written, by offset; the pieces never overlap.
  std::map<uint32_t, std::string> segments_;
};

bool EntryExists(const std::string& name) {
  struct stat st {};
  return ::lstat(ResolvePath(name).c_str(), &st) == 0;
}

}  // namespace

void InstallNoWriteFileHooks() {
  const auto open = OpenFileHook;
  OpenFileHook = [open](const std::string& name, uint32_t mode) -> std::unique_ptr<FileObject> {
    if (!DiskFile::ValidMode(mode)) return nullptr;
    const uint32_t sharing = mode & 0xFF00u;
    switch (mode & 0xFFu) {
      case DiskFile::kReadOnly:
        return open(name, mode);
      case DiskFile::kReadWrite:
      case DiskFile::kWriteOnly: {
        std::unique_ptr<FileObject> under = open(name, DiskFile::kReadOnly | sharing);
        if (!under || under->Status != FileObject::kOk) return under;
        return std::make_unique<OverlayFile>(name, mode, std::move(under), false);
      }
      case DiskFile::kCreateNew:
        if (EntryExists(name)) return OverlayFile::Failed(name, mode);
        return std::make_unique<OverlayFile>(name, mode, nullptr, false);
      case DiskFile::kAppend:
        return std::make_unique<OverlayFile>(name, mode, nullptr, true);
      default:  // kCreate: an empty file
        return std::make_unique<OverlayFile>(name, mode, nullptr, false);
    }
  };
  LinkFileHook = [](const std::string&, const std::string&) { return EROFS; };
  RenameFileHook = [](const std::string&, const std::string&) { return EROFS; };
  EraseFileHook = [](const std::string&) { return EROFS; };
  MakeDirHook = [](const std::string&) { return EROFS; };
  SyncFileHook = [](const std::string&, SyncTarget) { return 0; };
}

}  // namespace tolkar

namespace tolkar {

struct NoWriteFileHooks::Saved {
  decltype(OpenFileHook) open = OpenFileHook;
  decltype(LinkFileHook) link = LinkFileHook;
  decltype(RenameFileHook) rename = RenameFileHook;
  decltype(EraseFileHook) erase = EraseFileHook;
  decltype(MakeDirHook) make_dir = MakeDirHook;
  decltype(SyncFileHook) sync = SyncFileHook;
};

NoWriteFileHooks::NoWriteFileHooks() : saved_(std::make_unique<Saved>()) {
  InstallNoWriteFileHooks();
}

NoWriteFileHooks::~NoWriteFileHooks() {
  OpenFileHook = saved_->open;
  LinkFileHook = saved_->link;
  RenameFileHook = saved_->rename;
  EraseFileHook = saved_->erase;
  MakeDirHook = saved_->make_dir;
  SyncFileHook = saved_->sync;
}

}  // namespace tolkar
