/*
 * Takes advisory locks on a file's first byte or on a directory and ties each to an object that
 * owns the descriptor. The exclusive and shared attempts share one routine that opens, locks
 * without blocking and reports an errno. LockWaiting repeats the exclusive attempt through
 * LockFileHook until it succeeds, fails for a reason other than contention, or runs out of time.
 */
#include "support/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/file_hooks.h"
#include "support/path.h"

namespace tolkar {

namespace {

// The lock is held by the open file description of fd_; closing it ends
// the lock.
class DescriptorLock : public FileLock {
 public:
  // Takes over `fd`. FileLock cannot be copied, so the descriptor is closed once.
  explicit DescriptorLock(int fd) : fd_(fd) {}
  ~DescriptorLock() override { ::close(fd_); }

 private:
  int fd_;
};

// O_CLOEXEC matters for the lock: a program started by exec would otherwise inherit the descriptor
// and could keep the lock held after this process closes its own.
int OpenNoCreate(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool IsContention(int error) { return error == EAGAIN || error == EACCES || error == EWOULDBLOCK; }

// A write (or read) lock on byte 0, as the peers take it.
int LockFirstByte(int fd, short type) {
  // Zeroed because an open-file-description lock requires l_pid to be 0.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
#ifdef F_OFD_SETLK
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  // A kernel without open-file-description locks refuses the command
  // itself; then the plain lock, which conflicts with the peers alike.
  if (errno != EINVAL) return errno;
  lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
#endif
  if (::fcntl(fd, F_SETLK, &lock) == 0) return 0;
  return errno;
}

std::chrono::milliseconds& WaitLimit() {
  static std::chrono::milliseconds limit = std::chrono::seconds(60);
  return limit;
}

std::unique_ptr<FileLock> TryLock(const std::string& name, LockTarget target, bool shared,
                                  int& error) {
  const std::string path = ResolvePath(name);
  const bool directory = target == LockTarget::kDirectory;
  // fcntl wants a descriptor open for writing for a write lock and for reading for a read lock.
  // flock does not look at the access mode, and a directory can only be opened for reading.
  const int fd =
      OpenNoCreate(path, directory ? O_RDONLY | O_DIRECTORY : (shared ? O_RDONLY : O_RDWR));
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  int rc;
  if (directory) {
    do {
      rc = ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0 ? 0 : errno;
    } while (rc == EINTR);
  } else {
    rc = LockFirstByte(fd, shared ? F_RDLCK : F_WRLCK);
  }
  if (rc != 0) {
    ::close(fd);
    error = rc;
    return nullptr;
  }
  error = 0;
  return std::make_unique<DescriptorLock>(fd);
}

}  // namespace

FileLock::~FileLock() = default;

std::unique_ptr<FileLock> TryLockFile(const std::string& name, LockTarget target, int& error) {
  return TryLock(name, target, false, error);
}

std::unique_ptr<FileLock> TryReadLockFile(const std::string& name, LockTarget target, int& error) {
  return TryLock(name, target, true, error);
}

void SetLockWaitLimit(std::chrono::milliseconds limit) { WaitLimit() = limit; }

std::chrono::milliseconds LockWaitLimit() { return WaitLimit(); }

std::unique_ptr<FileLock> LockWaiting(const std::string& name, LockTarget target, int& error) {
  // The steady clock keeps the wait right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + WaitLimit();
  for (;;) {
    // Tried before the deadline is checked, so a zero limit still gets one attempt.
    std::unique_ptr<FileLock> lock = LockFileHook(name, target, error);
    if (lock || !IsContention(error)) return lock;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return nullptr;
    // The last sleep is cut to the time left: a limit of 250 ms gives attempts at about 0, 100,
    // 200 and 250 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(100), deadline - now));
  }
}

}  // namespace tolkar
