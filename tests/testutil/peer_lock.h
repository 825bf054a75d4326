#pragma once

// A lock held by another process, taken the way the tossers and readers of
// the system take it: a plain fcntl write lock (F_SETLK, SEEK_SET, start 0,
// length 1) on a base file, or an flock on a *.MSG directory, as a second
// run of the answerer takes it. The lock lives in a forked child, so it
// really is another process's lock.

#include <sys/types.h>

#include <string>

namespace tolkar::test {

enum class PeerLockKind { kFirstByte, kDirectory };

class PeerLock {
 public:
  // Forks the child and waits until it holds the lock (or failed to take
  // it: Held() false then).
  PeerLock(const std::string& path, PeerLockKind kind);
  // Release(), if not done yet.
  ~PeerLock();
  PeerLock(const PeerLock&) = delete;
  PeerLock& operator=(const PeerLock&) = delete;

  bool Held() const { return held_; }
  // Lets the child drop the lock and end; waits for it.
  void Release();

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;  // closing it tells the child to end
  bool held_ = false;
};

// Whether another process could take the peers' lock on `path` now: a
// forked child tries it once (F_SETLK, or flock for a directory) and says.
bool PeerCanLock(const std::string& path, PeerLockKind kind);

}  // namespace tolkar::test
