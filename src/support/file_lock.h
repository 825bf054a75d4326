#pragma once

// Locks that keep other writers of a base out while a run works on it.
//
// Squish and JAM bases are shared with the tossers and readers of the
// system, which lock a base by an fcntl write lock on its first byte (offset
// 0, length 1) of the .SQD or the .JHR file while they change it. The same
// lock is taken here, so that no peer writes while this program holds it and
// this program never writes while a peer does. A *.MSG directory has no such
// convention among the peers; an flock on the directory itself keeps two runs
// of this program apart without making a file in the directory or touching
// anything a tosser or reader looks at.
//
// Locks are taken through LockFileHook (file_hooks.h), so tests can put
// faults behind them. A lock is held from the successful attempt until its
// FileLock is destroyed.

#include <chrono>
#include <memory>
#include <string>

namespace tolkar {

enum class LockTarget {
  kFirstByte,  // a write lock on byte 0 of a file that exists
  kDirectory,  // an exclusive lock on a directory that exists
};

class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock.
  virtual ~FileLock();
};

// One attempt at the lock, without waiting: none when it cannot be taken,
// with `error` set to the errno that says why (EAGAIN or EACCES when another
// process holds it, EWOULDBLOCK for a directory, ENOENT for a missing file).
// The name goes through ResolvePath. The file is opened for reading and
// writing without being created; the lock is an open-file-description lock
// where the system has them (so another open of the same file in this
// process neither shares nor drops it) and a plain fcntl lock elsewhere.
// Both conflict with the fcntl locks of other processes.
std::unique_ptr<FileLock> TryLockFile(const std::string& name, LockTarget target, int& error);

// The same attempt with a shared lock, for a process that only reads: an
// fcntl read lock on byte 0 of the file opened read-only, or a shared flock
// on the directory. It conflicts with the write locks above (and theirs of
// the peers) but not with other read locks, and needs no permission to
// write the file.
std::unique_ptr<FileLock> TryReadLockFile(const std::string& name, LockTarget target, int& error);

// How long LockWaiting goes on trying: 60 seconds unless a test set another
// limit. A zero limit makes one attempt.
void SetLockWaitLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds LockWaitLimit();

// Takes the lock through LockFileHook, trying again every 100 ms while
// another process holds it, until the wait limit has passed. Any other
// failure ends the attempt at once. None when it was not taken; `error`
// tells why (EAGAIN/EWOULDBLOCK/EACCES: still held by another process).
std::unique_ptr<FileLock> LockWaiting(const std::string& name, LockTarget target, int& error);

}  // namespace tolkar
