#pragma once

// The five replaceable file hooks. Message-base code opens files only
// through OpenFileHook, makes text buffers only through NewMemoryFileHook
// and lists directories only through NewDirSearchHook. Until
// InstallFileHooks runs, those three stop the program with run-time error
// 217. Tests replace them (see tests/testutil) to inject faults.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/dir_search.h"
#include "support/file_object.h"

namespace tolkar {

// Returns none for a mode whose low byte is not one of the four accesses;
// otherwise a file object whose Status tells whether the open succeeded.
extern std::function<std::unique_ptr<FileObject>(const std::string& name, uint32_t mode)>
    OpenFileHook;
// Returns an empty MemoryFile; the hint is not used.
extern std::function<std::unique_ptr<FileObject>(uint32_t size_hint)> NewMemoryFileHook;
extern std::function<std::unique_ptr<DirSearch>()> NewDirSearchHook;
// Called at the end of every FileObject construction / start of destruction.
extern std::function<void(const std::string& name, uint32_t mode, FileObject& file)>
    FileCreatedHook;
extern std::function<void(FileObject& file)> FileDestroyedHook;

// Points the first three hooks at DiskFile, MemoryFile and DirSearch.
void InstallFileHooks();
// Puts every hook back to its uninstalled default (for tests).
void UninstallFileHooks();

// The size hint the control-line code and the formats pass.
inline constexpr uint32_t kTextSizeHint = 65536;

}  // namespace tolkar
