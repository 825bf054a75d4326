#include "support/disk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "support/durable_writes.h"
#include "support/path.h"

namespace tolkar {

namespace {

bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// The last level of `name`.
std::string LastLevel(const std::string& name) {
  const std::string norm = NormalizeSeparators(name);
  return norm.substr(norm.rfind('/') + 1);
}

// The directory a file `name` is in, "." for a bare name.
std::string DirectoryOf(const std::string& name) {
  const std::string norm = NormalizeSeparators(name);
  const std::size_t cut = norm.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? std::string("/") : norm.substr(0, cut);
}

}  // namespace

bool DiskFile::ValidMode(uint32_t mode) {
  switch (mode & 0xFFu) {
    case kCreate:
    case kReadWrite:
    case kReadOnly:
    case kWriteOnly:
    case kCreateNew:
    case kAppend:
      return true;
    default:
      return false;
  }
}

DiskFile::DiskFile(std::string name, uint32_t mode) : FileObject(std::move(name), mode) {
  int flags = O_CLOEXEC;
  const uint32_t access = mode & 0xFFu;
  const bool unnamed = access == kCreateNew && (mode & kUnnamed) != 0;
  switch (access) {
    case kCreate:
      flags |= O_CREAT | O_TRUNC | O_RDWR;
      break;
    case kReadWrite:
      flags |= O_RDWR;
      break;
    case kReadOnly:
      flags |= O_RDONLY;
      break;
    case kWriteOnly:
      flags |= O_WRONLY;
      break;
    case kCreateNew:
      if (unnamed) {
#ifdef O_TMPFILE
        // Without O_EXCL an unnamed file may be linked into its directory.
        flags |= O_TMPFILE | O_RDWR;
#else
        Status = kOpenFailed;
        errno_ = EOPNOTSUPP;
        return;
#endif
      } else {
        flags |= O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR;
      }
      break;
    case kAppend:
      flags |= O_CREAT | O_APPEND | O_WRONLY;
      break;
    default:
      Status = kOpenFailed;
      errno_ = EINVAL;
      return;
  }
  // The sharing bits (8..15) have no counterpart here and are not used.
  const std::string path = unnamed ? ResolvePath(DirectoryOf(Name())) : ResolvePath(Name());
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Status = kOpenFailed;
    errno_ = errno;
    return;
  }
  // Only an open for reading alone succeeds on a directory (the others
  // fail with EISDIR); as a file it cannot be used.
  struct stat st {};
  if (access == kReadOnly && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    Status = kOpenFailed;
    errno_ = EISDIR;
    return;
  }
  fd_ = fd;
  append_ = access == kAppend;
  unnamed_ = unnamed;
  // Every write of an appending file goes to the end, wherever that is.
  pos_ = append_ ? -1 : 0;
  // A file without a name is known to the durable-write record by its name
  // in the directory, until it is linked under its own.
  path_ = unnamed ? path + "/" + LastLevel(Name()) : path;
  NoteFileOpened(path_);
  noted_writes_ = access != kAppend && access != kReadOnly;
  // The entry of a file without a name is made by its link.
  if ((access == kCreate || access == kCreateNew) && !unnamed) NoteEntryChanged(path_);
}

DiskFile::DiskFile(std::string name, uint32_t mode, NotOpened)
    : FileObject(std::move(name), mode) {}

std::unique_ptr<DiskFile> DiskFile::OpenFailed(std::string name, uint32_t mode, int open_errno) {
  std::unique_ptr<DiskFile> file(new DiskFile(std::move(name), mode, NotOpened{}));
  file->Fail(kOpenFailed, open_errno);
  return file;
}

DiskFile::~DiskFile() {
  if (fd_ >= 0) ::close(fd_);
  if (noted_ever_) NoteWriterGone(this);
}

void DiskFile::NoteWrite() {
  if (!noted_writes_ || noted_epoch_ == DurableEpoch()) return;
  NoteFileWritten(this, path_);
  noted_epoch_ = DurableEpoch();
  noted_ever_ = true;
}

void DiskFile::Fail(int32_t status, int err) {
  Status = status;
  errno_ = err;
  pos_ = -1;
}

int DiskFile::LinkUnnamed(const std::string& to) {
  if (!unnamed_ || fd_ < 0) return EOPNOTSUPP;
  const std::string target = NormalizeSeparators(to);
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    unnamed_ = false;
    // What was written is made durable under the name it now has.
    NoteFileRenamed(path_, target);
    path_ = target;
    return 0;
  }
  const int err = errno;
  // Without /proc the file has no path to link from.
  if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return EOPNOTSUPP;
  return err;
}

void DiskFile::Read(void* buf, uint32_t count) {
  auto* out = static_cast<unsigned char*>(buf);
  if (Status != kOk) {
    if (count > 0) std::memset(out, 0, count);
    return;
  }
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(kIoError, errno);
      break;
    }
    if (n == 0) {
      Fail(kShortRead, 0);
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  // The bytes of a failed or short read are not kept.
  if (Status != kOk) {
    if (count > 0) std::memset(out, 0, count);
    return;
  }
  if (pos_ >= 0) pos_ += count;
}

void DiskFile::Write(const void* buf, uint32_t count) {
  if (Status != kOk) return;
  if (count > 0) NoteWrite();
  const auto* in = static_cast<const unsigned char*>(buf);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, in + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(IsDiskFull(errno) ? kShortWrite : kIoError, errno);
      return;
    }
    if (n == 0) {
      Fail(kShortWrite, ENOSPC);
      return;
    }
    done += static_cast<uint32_t>(n);
  }
  if (pos_ >= 0) pos_ += count;
}

void DiskFile::Seek(int32_t pos) {
  if (Status != kOk) return;
  if (pos < 0) {
    Fail(kIoError, EINVAL);
    return;
  }
  if (pos_ == pos) return;
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
    Fail(kIoError, errno);
    return;
  }
  if (!append_) pos_ = pos;
}

int32_t DiskFile::GetPos() {
  if (Status != kOk) return -1;
  if (pos_ > INT32_MAX) {
    Fail(kIoError, EOVERFLOW);
    return -1;
  }
  if (pos_ >= 0) return static_cast<int32_t>(pos_);
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) {
    Fail(kIoError, errno);
    return -1;
  }
  if (pos > INT32_MAX) {
    Fail(kIoError, EOVERFLOW);
    return -1;
  }
  if (!append_) pos_ = pos;
  return static_cast<int32_t>(pos);
}

int32_t DiskFile::GetSize() {
  if (Status != kOk) return -1;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Fail(kIoError, errno);
    return -1;
  }
  if (st.st_size > INT32_MAX) {
    Fail(kIoError, EOVERFLOW);
    return -1;
  }
  return static_cast<int32_t>(st.st_size);
}

void DiskFile::Truncate() {
  if (Status != kOk) return;
  NoteWrite();
  const off_t pos = pos_ >= 0 ? static_cast<off_t>(pos_) : ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) {
    Fail(kIoError, errno);
    return;
  }
  int rc;
  do {
    rc = ::ftruncate(fd_, pos);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) Fail(kIoError, errno);
}

void DiskFile::ClearError() {
  Status = kOk;
  errno_ = 0;
}

}  // namespace tolkar
