#include "support/no_write_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "support/file_lock.h"
#include "support/file_object.h"
#include "support/path.h"

namespace tolkar {

namespace {

struct RefusalRecord {
  std::vector<NoWriteRefusal> kept;
  std::set<std::pair<std::string, std::string>> seen;  // name and operation
};

RefusalRecord& Refusals() {
  static RefusalRecord record;
  return record;
}

bool IsPermissionError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

void Refuse(const std::string& name, const char* what, int error) {
  RefusalRecord& r = Refusals();
  if (!r.seen.emplace(name, what).second) return;
  if (r.kept.size() < kKeptNoWriteRefusals) r.kept.push_back(NoWriteRefusal{name, what, error});
}

// The directory an entry of `path` lives in ("." for a bare name).
std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

// Notes a refusal when this process may not do `mode` (W_OK, W_OK | X_OK)
// on `path`.
void CheckAccess(const std::string& path, int mode, const char* what) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0 && IsPermissionError(errno)) {
    Refuse(path, what, errno);
  }
}

// Whether an entry of the name exists, links not followed.
bool EntryExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The errno a real creation of `path` fails with for what is there (0 when
// it would not): its directory must exist and be a directory.
int CreationError(const std::string& path) {
  struct stat st {};
  if (::stat(ParentOf(path).c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// A file opened for writing whose writes stay in memory. The bytes are those
// of the real file (read through `fd`, opened read-only) up to `visible`,
// zeros beyond, with the written pages laid over them. Reading, writing,
// seeking and failing behave as a DiskFile's: a Read past the end fails
// with kShortRead and zero-fills its buffer; after a failure nothing is done
// until ClearError.
class NoWriteFile : public FileObject {
 public:
  NoWriteFile(std::string name, uint32_t mode, int fd, int64_t size)
      : FileObject(std::move(name), mode),
        fd_(fd),
        append_((mode & 0xFFu) == DiskFile::kAppend),
        visible_(fd >= 0 ? size : 0),
        size_(size) {}
  ~NoWriteFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void Read(void* buf, uint32_t count) override {
    auto* out = static_cast<uint8_t*>(buf);
    if (Status != kOk || pos_ + static_cast<int64_t>(count) > size_) {
      if (Status == kOk) {
        Status = kShortRead;
        pos_ = std::max(pos_, size_);
      }
      if (count > 0) std::memset(out, 0, count);
      return;
    }
    int64_t at = pos_;
    uint32_t done = 0;
    while (done < count) {
      const int64_t page = at / kPage;
      const uint32_t offset = static_cast<uint32_t>(at % kPage);
      const uint32_t n = std::min<uint32_t>(count - done, kPage - offset);
      const auto it = pages_.find(page);
      if (it != pages_.end()) {
        std::memcpy(out + done, it->second.data() + offset, n);
      } else if (!ReadReal(at, out + done, n)) {
        Status = kIoError;
        std::memset(out, 0, count);
        return;
      }
      done += n;
      at += n;
    }
    pos_ = at;
  }

  void Write(const void* buf, uint32_t count) override {
    if (Status != kOk) return;
    if (append_) pos_ = size_;
    if (pos_ + static_cast<int64_t>(count) > INT32_MAX) {
      Status = kShortWrite;
      return;
    }
    const auto* in = static_cast<const uint8_t*>(buf);
    uint32_t done = 0;
    while (done < count) {
      const int64_t page = pos_ / kPage;
      const uint32_t offset = static_cast<uint32_t>(pos_ % kPage);
      const uint32_t n = std::min<uint32_t>(count - done, kPage - offset);
      Page* p = PageFor(page);
      if (p == nullptr) {
        Status = kIoError;
        return;
      }
      std::memcpy(p->data() + offset, in + done, n);
      done += n;
      pos_ += n;
    }
    size_ = std::max(size_, pos_);
  }

  void Seek(int32_t pos) override {
    if (Status != kOk) return;
    if (pos < 0) {
      Status = kIoError;
      return;
    }
    pos_ = pos;
  }

  int32_t GetPos() override { return Status != kOk ? -1 : static_cast<int32_t>(pos_); }
  int32_t GetSize() override { return Status != kOk ? -1 : static_cast<int32_t>(size_); }

  void Truncate() override {
    if (Status != kOk) return;
    size_ = pos_;
    visible_ = std::min(visible_, pos_);
    // What lay beyond the new end reads as zeros when the file grows again.
    const int64_t cut_page = pos_ / kPage;
    pages_.erase(pages_.upper_bound(cut_page), pages_.end());
    const auto it = pages_.find(cut_page);
    if (it != pages_.end()) {
      const std::size_t keep = static_cast<std::size_t>(pos_ % kPage);
      std::fill(it->second.begin() + static_cast<std::ptrdiff_t>(keep), it->second.end(), 0);
    }
  }

  void ClearError() override { Status = kOk; }

 private:
  static constexpr uint32_t kPage = 4096;
  using Page = std::array<uint8_t, kPage>;

  // Reads `n` bytes at `at` of the real file, zeros where it shows nothing
  // (past `visible_`, or past its end should it have shrunk).
  bool ReadReal(int64_t at, uint8_t* out, uint32_t n) {
    std::memset(out, 0, n);
    if (fd_ < 0 || at >= visible_) return true;
    const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(n, visible_ - at));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t r = ::pread(fd_, out + got, want - got, static_cast<off_t>(at) + got);
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }

  // The page of memory for page number `page`, made from the real file's
  // bytes when it is first written.
  Page* PageFor(int64_t page) {
    auto it = pages_.find(page);
    if (it != pages_.end()) return &it->second;
    Page fresh{};
    if (!ReadReal(page * kPage, fresh.data(), kPage)) return nullptr;
    return &pages_.emplace(page, fresh).first->second;
  }

  int fd_;
  bool append_;
  int64_t visible_;  // bytes of the real file it still shows
  int64_t size_;
  int64_t pos_ = 0;
  std::map<int64_t, Page> pages_;
};

std::unique_ptr<FileObject> Failed(const std::string& name, uint32_t mode, int error) {
  return DiskFile::OpenFailed(name, mode, error);
}

// An empty file in memory where a real run would create one.
std::unique_ptr<FileObject> Creation(const std::string& name, uint32_t mode,
                                     const std::string& path, bool exists) {
  if (exists) {
    CheckAccess(path, W_OK, "write");
  } else {
    if (const int error = CreationError(path)) return Failed(name, mode, error);
    CheckAccess(ParentOf(path), W_OK | X_OK, "create a file in");
  }
  return std::make_unique<NoWriteFile>(name, mode, -1, 0);
}

std::unique_ptr<FileObject> OpenNoWrite(const std::string& name, uint32_t mode) {
  if (!DiskFile::ValidMode(mode)) return nullptr;
  const uint32_t access = mode & 0xFFu;
  if (access == DiskFile::kReadOnly) return std::make_unique<DiskFile>(name, mode);
  const std::string path = ResolvePath(name);
  // A file without a name needs only its directory, whatever the name it
  // is known by.
  if (access == DiskFile::kCreateNew && (mode & DiskFile::kUnnamed) != 0) {
    return Creation(name, mode, path, false);
  }
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  const int stat_error = exists ? 0 : errno;
  if (exists && S_ISDIR(st.st_mode)) return Failed(name, mode, EISDIR);
  switch (access) {
    case DiskFile::kCreate:
      return Creation(name, mode, path, exists);
    case DiskFile::kCreateNew:
      if (EntryExists(path)) return Failed(name, mode, EEXIST);
      return Creation(name, mode, path, false);
    default:
      break;
  }
  // Read-write, write-only, append: the real file under the writes.
  if (!exists && access == DiskFile::kAppend && stat_error == ENOENT) {
    return Creation(name, mode, path, false);
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed(name, mode, errno);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || S_ISDIR(opened.st_mode) || opened.st_size > INT32_MAX) {
    const int error = S_ISDIR(opened.st_mode) ? EISDIR : EOVERFLOW;
    ::close(fd);
    return Failed(name, mode, error);
  }
  CheckAccess(path, W_OK, "write");
  return std::make_unique<NoWriteFile>(name, mode, fd, static_cast<int64_t>(opened.st_size));
}

std::unique_ptr<FileLock> ReadLock(const std::string& name, LockTarget target, int& error) {
  std::unique_ptr<FileLock> lock = TryReadLockFile(name, target, error);
  // The write lock of a real run opens the file for writing.
  if (lock && target == LockTarget::kFirstByte) CheckAccess(ResolvePath(name), W_OK, "lock");
  return lock;
}

int LinkNoWrite(const std::string& from, const std::string& to) {
  (void)from;
  const std::string target = ResolvePath(to);
  if (EntryExists(target)) return EEXIST;
  CheckAccess(ParentOf(target), W_OK | X_OK, "create a file in");
  return 0;
}

int LinkUnnamedNoWrite(FileObject& file, const std::string& to) {
  (void)file;
  const std::string target = NormalizeSeparators(to);
  if (EntryExists(target)) return EEXIST;
  CheckAccess(ParentOf(target), W_OK | X_OK, "create a file in");
  return 0;
}

int EraseNoWrite(const std::string& name) {
  const std::string path = ResolvePath(name);
  if (!EntryExists(path)) return ENOENT;
  CheckAccess(ParentOf(path), W_OK | X_OK, "remove a file in");
  return 0;
}

int RenameNoWrite(const std::string& from, const std::string& to) {
  (void)from;
  CheckAccess(ParentOf(ResolvePath(to)), W_OK | X_OK, "rename a file in");
  return 0;
}

int MakeDirNoWrite(const std::string& dir) {
  const std::string path = ResolvePath(dir);
  if (EntryExists(path)) return EEXIST;
  if (const int error = CreationError(path)) return error;
  CheckAccess(ParentOf(path), W_OK | X_OK, "create a directory in");
  return 0;
}

}  // namespace

void InstallNoWriteFileHooks() {
  // Memory files and listings are the real ones.
  InstallFileHooks();
  OpenFileHook = OpenNoWrite;
  LockFileHook = ReadLock;
  LinkFileHook = LinkNoWrite;
  LinkUnnamedFileHook = LinkUnnamedNoWrite;
  EraseFileHook = EraseNoWrite;
  RenameFileHook = RenameNoWrite;
  MakeDirHook = MakeDirNoWrite;
  // Nothing is written, so nothing is there to make durable.
  SyncFileHook = [](const std::string&, SyncTarget) { return 0; };
  ClearNoWriteRefusals();
}

const std::vector<NoWriteRefusal>& NoWriteRefusals() { return Refusals().kept; }

std::size_t NoWriteRefusalCount() { return Refusals().seen.size(); }

void ClearNoWriteRefusals() {
  Refusals().kept.clear();
  Refusals().seen.clear();
}

}  // namespace tolkar
