#pragma once

// The replaceable file hooks. Message-base code opens files only through
// OpenFileHook, makes text buffers only through NewMemoryFileHook, lists
// directories only through NewDirSearchHook, takes locks only through
// LockFileHook and publishes new files only through LinkFileHook; the
// barriers of durable_writes.h sync only through SyncFileHook. Until
// InstallFileHooks runs, those six stop the program with run-time error
// 217. Tests replace them (see tests/testutil) to inject faults.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/dir_search.h"
#include "support/durable_writes.h"
#include "support/file_lock.h"
#include "support/file_object.h"

namespace tolkar {

// Returns none for a mode whose low byte is not one of the four accesses;
// otherwise a file object whose Status tells whether the open succeeded.
extern std::function<std::unique_ptr<FileObject>(const std::string& name, uint32_t mode)>
    OpenFileHook;
// Returns an empty MemoryFile; the hint is not used.
extern std::function<std::unique_ptr<FileObject>(uint32_t size_hint)> NewMemoryFileHook;
extern std::function<std::unique_ptr<DirSearch>()> NewDirSearchHook;
// One attempt at a lock (TryLockFile of file_lock.h by default): none when
// it is not taken, with `error` the errno that says why.
extern std::function<std::unique_ptr<FileLock>(const std::string& name, LockTarget target,
                                               int& error)>
    LockFileHook;
// Gives the existing file `from` the further name `to` (link(2) by
// default), only when no entry of that name exists, dangling links
// included. 0 when done, otherwise the errno: EEXIST when `to` is taken.
// Both names go through ResolvePath.
extern std::function<int(const std::string& from, const std::string& to)> LinkFileHook;
// Makes what `path` names durable as `target` says (durable_writes.h).
// 0 when done, otherwise the errno: ENOENT when nothing of that name exists.
extern std::function<int(const std::string& path, SyncTarget target)> SyncFileHook;
// Called at the end of every FileObject construction / start of destruction.
extern std::function<void(const std::string& name, uint32_t mode, FileObject& file)>
    FileCreatedHook;
extern std::function<void(FileObject& file)> FileDestroyedHook;

// Points the first six hooks at DiskFile, MemoryFile, DirSearch,
// TryLockFile, the system's link and its syncs.
void InstallFileHooks();
// Puts every hook back to its uninstalled default (for tests).
void UninstallFileHooks();

// The size hint the control-line code and the formats pass.
inline constexpr uint32_t kTextSizeHint = 65536;

}  // namespace tolkar
