#pragma once

// The replaceable file hooks. Message-base code opens files only through
// OpenFileHook, makes text buffers only through NewMemoryFileHook, lists
// directories only through NewDirSearchHook, takes locks only through
// LockFileHook, publishes new files only through LinkFileHook and
// LinkUnnamedFileHook, and renames, removes files and makes directories only
// through RenameFileHook, EraseFileHook and MakeDirHook; the barriers of
// durable_writes.h sync only through SyncFileHook. Until InstallFileHooks
// runs, those ten stop the program with run-time error 217. Tests replace
// them (see tests/testutil) to inject faults; no_write_hooks.h replaces them
// all so that nothing reaches any file. The installed links, rename and
// erase note what they change in the durable-write record, as DiskFile does
// for its writes.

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
// Gives `file`, made by OpenFileHook with DiskFile::kCreateNew |
// DiskFile::kUnnamed and wholly written, the name `to` (DiskFile::LinkUnnamed
// by default), only when no entry of that name exists, dangling links
// included. `to` is used as it is spelled: the caller names a new file in a
// directory it has resolved, so nothing is looked up. 0 when done; EEXIST
// when `to` is taken (the file stays unnamed, to be linked under another
// name); EOPNOTSUPP when the file cannot be linked this way (it is not an
// unnamed disk file, or the system gives no path to it): the caller then
// writes it under a name of its own; another errno when the link failed.
extern std::function<int(FileObject& file, const std::string& to)> LinkUnnamedFileHook;
// Makes what `path` names durable as `target` says (durable_writes.h).
// 0 when done, otherwise the errno: ENOENT when nothing of that name exists.
extern std::function<int(const std::string& path, SyncTarget target)> SyncFileHook;
// Puts the file `from` in the place of `to` in one step (rename(2) by
// default, `from` first taking the permission bits of `to`), replacing an
// entry `to` that exists. 0 when done, otherwise the errno. Both names go
// through ResolvePath.
extern std::function<int(const std::string& from, const std::string& to)> RenameFileHook;
// Removes the file (unlink(2) by default; a symbolic link itself, not what
// it names). 0 when done, otherwise the errno. The name goes through
// ResolvePath.
extern std::function<int(const std::string& name)> EraseFileHook;
// Makes one directory (mkdir(2) by default, permissions 0777 less the
// umask). 0 when done, otherwise the errno (EEXIST when it exists). The name
// goes through ResolvePath.
extern std::function<int(const std::string& dir)> MakeDirHook;
// Called at the end of every FileObject construction / start of destruction.
extern std::function<void(const std::string& name, uint32_t mode, FileObject& file)>
    FileCreatedHook;
extern std::function<void(FileObject& file)> FileDestroyedHook;

// Points the first ten hooks at DiskFile, MemoryFile, DirSearch,
// TryLockFile, the system's link, DiskFile::LinkUnnamed and the system's
// rename, unlink, mkdir and syncs.
void InstallFileHooks();
// Puts every hook back to its uninstalled default (for tests).
void UninstallFileHooks();

// The size hint the control-line code and the formats pass.
inline constexpr uint32_t kTextSizeHint = 65536;

}  // namespace tolkar
