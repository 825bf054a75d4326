#pragma once

// The "write nothing" file hooks, for runs that look at a base without
// changing it (`--check`, a dry run).
//
// InstallNoWriteFileHooks replaces every hook of file_hooks.h, so that a
// base is opened, locked and read through the factory as usual while
// nothing at all reaches any file or directory:
//
//  - A file opened for reading only is the real file.
//  - A file opened for writing (read-write, write-only, append) reads the
//    real file; what is written to it is kept in memory by its object and
//    read back from there, truncations too. The file on disk keeps its
//    bytes, its size and its times. What was written goes with the object:
//    a later open of the same name reads the real file again.
//  - A creation (create, create-new, an append to a missing file) makes such
//    an object over no file (create of an existing file: over an empty one).
//    No entry is made. A file without a name (create-new with kUnnamed)
//    needs only its directory.
//  - An open fails where the real one fails for what is there, with the
//    same errno: a missing file or directory (ENOENT), a directory where a
//    file is wanted (EISDIR), create-new of a name that exists (EEXIST, a
//    dangling link too). It does not fail for want of permission to write:
//    see the refusals below.
//  - Links (LinkFileHook, LinkUnnamedFileHook), erases (EraseFileHook),
//    renames (RenameFileHook) and new directories (MakeDirHook) do nothing.
//    A link onto a taken name still answers EEXIST, an erase of a missing
//    name ENOENT, a new directory where a name exists EEXIST; a rename
//    answers 0.
//  - Locks are read locks (TryReadLockFile of file_lock.h): they keep the
//    writers out while the base is read, as the write locks of a run do,
//    need no permission to write, and let two such runs read at once.
//    LockWaiting waits for them as for any lock.
//  - Syncs (SyncFileHook) do nothing and succeed.
//  - Memory files and directory listings are the usual ones.
//
// Whatever a real run would have been refused for want of permission
// (EACCES, EPERM or EROFS: a file it could not open for writing or lock, a
// directory it could not create a file in, erase, rename or link in) is
// recorded, so that the caller can say plainly that a run as this user
// could not write there, rather than fail on the first write or wait for a
// lock it cannot take.
//
// A hook added to file_hooks.h needs its counterpart here, or the no-write
// runs would write through it.

#include <cstddef>
#include <string>
#include <vector>

namespace tolkar {

// Replaces every file hook by its no-write form (InstallFileHooks puts the
// real ones back) and clears the record of refusals.
void InstallNoWriteFileHooks();

// One operation a real run would have been refused.
struct NoWriteRefusal {
  std::string name;  // the file or directory, as resolved
  std::string what;  // "write", "lock", "create a file in", ...
  int error = 0;     // the errno the system gives this process
};

// The first refusals recorded since the hooks were installed or the record
// cleared (at most kKeptNoWriteRefusals of them, one per name and
// operation), and how many there were in all.
inline constexpr std::size_t kKeptNoWriteRefusals = 16;
const std::vector<NoWriteRefusal>& NoWriteRefusals();
std::size_t NoWriteRefusalCount();
void ClearNoWriteRefusals();

}  // namespace tolkar
