/*
 * Forks children that take file locks, so that the calling process meets locks owned by another
 * one. PeerLock keeps its child alive with two pipes: the child answers through one, then blocks
 * on the other until Release closes the write end. PeerCanLock needs no pipe, because its child's
 * exit status is the answer.
 */
#include "testutil/peer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tolkar::test {

namespace {

// In the child: true when the lock was taken. Only system calls here.
bool TakeLock(const std::string& path, PeerLockKind kind) {
  const bool dir = kind == PeerLockKind::kDirectory;
  // A write lock through fcntl needs a descriptor open for writing, while a directory can only be
  // opened for reading. The descriptor is left open on success, since closing it would drop the
  // lock.
  const int fd = ::open(path.c_str(), dir ? O_RDONLY | O_DIRECTORY : O_RDWR);
  if (fd < 0) return false;
  if (dir) return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

pid_t WaitFor(pid_t pid, int& status) {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

PeerLock::PeerLock(const std::string& path, PeerLockKind kind) {
  // Close-on-exec, so that a program started while the lock is held does
  // not keep the release pipe open (and the child alive) after Release.
  int ready[2], release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const char answer = TakeLock(path, kind) ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    char c;
    // Returns 0 once no write end is open. The child closed its own copy above; with that still
    // open it would wait forever.
    while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_fd_ = release[1];
  if (pid_ < 0) {
    ::close(ready[0]);
    ::close(release_fd_);
    release_fd_ = -1;
    return;
  }
  // Stays 'n' if the child ends without answering, as the read then sees end of file.
  char answer = 'n';
  while (::read(ready[0], &answer, 1) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  held_ = answer == 'y';
}

PeerLock::~PeerLock() { Release(); }

void PeerLock::Release() {
  // Closing must come before the wait, or both processes would wait for each other. The resets
  // make a second call harmless.
  if (release_fd_ >= 0) {
    ::close(release_fd_);
    release_fd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    WaitFor(pid_, status);
    pid_ = -1;
  }
  held_ = false;
}

bool PeerCanLock(const std::string& path, PeerLockKind kind) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) ::_exit(TakeLock(path, kind) ? 0 : 1);
  int status = 0;
  if (WaitFor(pid, status) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tolkar::test
