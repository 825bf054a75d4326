#include "support/file_hooks.h"

#include "support/disk_file.h"
#include "support/memory_file.h"
#include "support/runtime.h"

namespace tolkar {

namespace {

std::unique_ptr<FileObject> OpenFileUninstalled(const std::string&, uint32_t) {
  RunTimeError217();
}
std::unique_ptr<FileObject> NewMemoryFileUninstalled(uint32_t) { RunTimeError217(); }
std::unique_ptr<DirSearch> NewDirSearchUninstalled() { RunTimeError217(); }

std::unique_ptr<FileObject> OpenDiskFile(const std::string& name, uint32_t mode) {
  if (!DiskFile::ValidMode(mode)) return nullptr;
  return std::make_unique<DiskFile>(name, mode);
}
std::unique_ptr<FileObject> NewMemoryFile(uint32_t) { return std::make_unique<MemoryFile>(); }
std::unique_ptr<DirSearch> NewDirSearch() { return std::make_unique<DirSearch>(); }

void FileCreatedDefault(const std::string&, uint32_t, FileObject&) {}
void FileDestroyedDefault(FileObject&) {}

}  // namespace

std::function<std::unique_ptr<FileObject>(const std::string& name, uint32_t mode)> OpenFileHook =
    OpenFileUninstalled;
std::function<std::unique_ptr<FileObject>(uint32_t size_hint)> NewMemoryFileHook =
    NewMemoryFileUninstalled;
std::function<std::unique_ptr<DirSearch>()> NewDirSearchHook = NewDirSearchUninstalled;
std::function<void(const std::string& name, uint32_t mode, FileObject& file)> FileCreatedHook =
    FileCreatedDefault;
std::function<void(FileObject& file)> FileDestroyedHook = FileDestroyedDefault;

void InstallFileHooks() {
  OpenFileHook = OpenDiskFile;
  NewMemoryFileHook = NewMemoryFile;
  NewDirSearchHook = NewDirSearch;
}

void UninstallFileHooks() {
  OpenFileHook = OpenFileUninstalled;
  NewMemoryFileHook = NewMemoryFileUninstalled;
  NewDirSearchHook = NewDirSearchUninstalled;
  FileCreatedHook = FileCreatedDefault;
  FileDestroyedHook = FileDestroyedDefault;
}

}  // namespace tolkar
