#include "support/disk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "support/path.h"

namespace tolkar {

namespace {

bool IsDiskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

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
  switch (mode & 0xFFu) {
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
      flags |= O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR;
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
  const std::string path = ResolvePath(Name());
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Status = kOpenFailed;
    errno_ = errno;
    return;
  }
  // A directory opens read-only on POSIX; as a file it cannot be used.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    Status = kOpenFailed;
    errno_ = EISDIR;
    return;
  }
  fd_ = fd;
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
}

void DiskFile::Fail(int32_t status, int err) {
  Status = status;
  errno_ = err;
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
  if (Status != kOk && count > 0) std::memset(out, 0, count);
}

void DiskFile::Write(const void* buf, uint32_t count) {
  if (Status != kOk) return;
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
}

void DiskFile::Seek(int32_t pos) {
  if (Status != kOk) return;
  if (pos < 0) {
    Fail(kIoError, EINVAL);
    return;
  }
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) Fail(kIoError, errno);
}

int32_t DiskFile::GetPos() {
  if (Status != kOk) return -1;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) {
    Fail(kIoError, errno);
    return -1;
  }
  if (pos > INT32_MAX) {
    Fail(kIoError, EOVERFLOW);
    return -1;
  }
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
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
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
