#pragma once

// The replaceable file hooks. Message-base code opens files only through
// OpenFileHook, makes text buffers only through NewMemoryFileHook, lists
// directories only through NewDirSearchHook, takes locks only through
// LockFileHook, publishes new files only through LinkFileHook, and renames,
// removes files and makes directories only through RenameFileHook,
// EraseFileHook and MakeDirHook. Until InstallFileHooks runs, those eight
// stop the program with run-time error 217. Tests replace them (see
// tests/testutil) to inject faults; no_write_hooks.h replaces them all so
// that nothing reaches any file.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/dir_search.h"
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

// Points the first eight hooks at DiskFile, MemoryFile, DirSearch,
// TryLockFile and the system's link, rename, unlink and mkdir.
void InstallFileHooks();
// Puts every hook back to its uninstalled default (for tests).
void UninstallFileHooks();

// The size hint the control-line code and the formats pass.
inline constexpr uint32_t kTextSizeHint = 65536;

}  // namespace tolkar
