/*
 * Holds the process-wide hook variables through which files are opened, locked, linked, synced,
 * renamed and removed, together with two sets of targets for them. The hooks start on stubs that
 * stop the program; InstallFileHooks switches them to the real system calls and UninstallFileHooks
 * switches them back. The real link, rename and erase resolve their names first and, once the
 * system call has succeeded, report the resolved names to the durable-write record. A later
 * barrier comes back through SyncFileHook with the names recorded there.
 */
#include "support/file_hooks.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/disk_file.h"
#include "support/memory_file.h"
#include "support/path.h"
#include "support/runtime.h"

namespace tolkar {

namespace {

// These stubs have no return statement, which is valid only because RunTimeError217 does not come
// back.
std::unique_ptr<FileObject> OpenFileUninstalled(const std::string&, uint32_t) { RunTimeError217(); }
std::unique_ptr<FileObject> NewMemoryFileUninstalled(uint32_t) { RunTimeError217(); }
std::unique_ptr<DirSearch> NewDirSearchUninstalled() { RunTimeError217(); }
std::unique_ptr<FileLock> LockFileUninstalled(const std::string&, LockTarget, int&) {
  RunTimeError217();
}
int LinkFileUninstalled(const std::string&, const std::string&) { RunTimeError217(); }
int LinkUnnamedFileUninstalled(FileObject&, const std::string&) { RunTimeError217(); }
int SyncFileUninstalled(const std::string&, SyncTarget) { RunTimeError217(); }
int RenameFileUninstalled(const std::string&, const std::string&) { RunTimeError217(); }
int EraseFileUninstalled(const std::string&) { RunTimeError217(); }
int MakeDirUninstalled(const std::string&) { RunTimeError217(); }

// The mode is checked before construction, so a null result means a bad mode, while a failed open
// still yields an object that carries its status.
std::unique_ptr<FileObject> OpenDiskFile(const std::string& name, uint32_t mode) {
  if (!DiskFile::ValidMode(mode)) return nullptr;
  return std::make_unique<DiskFile>(name, mode);
}
std::unique_ptr<FileObject> NewMemoryFile(uint32_t) { return std::make_unique<MemoryFile>(); }
std::unique_ptr<DirSearch> NewDirSearch() { return std::make_unique<DirSearch>(); }

int LinkFile(const std::string& from, const std::string& to) {
  const std::string source = ResolvePath(from);
  const std::string target = ResolvePath(to);
  // What was written under the first name is made durable under the new
  // one, which is the name it is published as.
  if (::link(source.c_str(), target.c_str()) == 0) {
    NoteFileRenamed(source, target);
    return 0;
  }
  const int err = errno;
  // A taken name is final: the caller must see EEXIST, and the rename below could not succeed
  // either.
  if (err == EEXIST) return err;
#ifdef RENAME_NOREPLACE
  // A file system without hard links may still rename without replacing.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    // Unlike after a link, the first name is gone now; the record is changed the same way in both
    // cases.
    NoteFileRenamed(source, target);
    return 0;
  }
  // EINVAL means the file system does not know the no-replace flag, so the link's own error tells
  // more. If link gave EPERM and the rename EINVAL, the result is EPERM; if the rename gave
  // EEXIST, it is EEXIST.
  return errno == EINVAL ? err : errno;
#else
  return err;
#endif
}

int LinkUnnamedFile(FileObject& file, const std::string& to) {
  // A hook may have supplied some other kind of FileObject, such as a memory file; that has no
  // disk inode to link, and the error sends the caller to its named-file path.
  auto* disk = dynamic_cast<DiskFile*>(&file);
  return disk == nullptr ? EOPNOTSUPP : disk->LinkUnnamed(to);
}

// Opens again when a signal interrupts the call. On failure it returns a negative value with errno
// still set for the caller.
int OpenForSync(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int SyncFile(const std::string& path, SyncTarget target) {
  const std::string resolved = ResolvePath(path);
  int fd = -1;
  if (target == SyncTarget::kFileData) {
    // A file this process may write but not read is synced as well.
    fd = OpenForSync(resolved, O_RDONLY);
    // fdatasync accepts a write-only descriptor, and without O_TRUNC this open leaves the contents
    // alone.
    if (fd < 0 && errno == EACCES) fd = OpenForSync(resolved, O_WRONLY);
  } else {
    // A file system is reached through one of its directories too, so O_DIRECTORY holds for both
    // remaining targets and a plain file fails with ENOTDIR.
    fd = OpenForSync(resolved, O_RDONLY | O_DIRECTORY);
  }
  if (fd < 0) return errno;
  int rc;
  switch (target) {
    case SyncTarget::kFileData:
      rc = ::fdatasync(fd);
      break;
    case SyncTarget::kFileSystem:
#ifdef __linux__
      rc = ::syncfs(fd);
#else
      ::sync();
      rc = 0;
#endif
      break;
    // kDirectory lands here.
    default:
      rc = ::fsync(fd);
      break;
  }
  // Saved before close, which may overwrite errno.
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

int RenameFile(const std::string& from, const std::string& to) {
  const std::string source = ResolvePath(from);
  const std::string target = ResolvePath(to);
  // The file taking the place of another keeps that one's permissions.
  struct stat st;
  // Done before the rename, so the new file never stands under the target name with its temporary
  // permissions. The mask drops the file type bits: 0100644 becomes 0644. With no target yet, stat
  // fails and the source keeps its own mode.
  if (::stat(target.c_str(), &st) == 0) (void)::chmod(source.c_str(), st.st_mode & 07777);
  if (::rename(source.c_str(), target.c_str()) != 0) return errno;
  NoteFileRenamed(source, target);
  return 0;
}

int EraseFileNamed(const std::string& name) {
  const std::string path = ResolvePath(name);
  if (::unlink(path.c_str()) != 0) return errno;
  // Drops the file from the record but notes its directory, so the next barrier makes the removal
  // itself durable.
  NoteFileRemoved(path);
  return 0;
}

int MakeDirNamed(const std::string& dir) {
  return ::mkdir(ResolvePath(dir).c_str(), 0777) == 0 ? 0 : errno;
}

// These two hooks only observe, so their defaults do nothing instead of stopping the program.
void FileCreatedDefault(const std::string&, uint32_t, FileObject&) {}
void FileDestroyedDefault(FileObject&) {}

}  // namespace

std::function<std::unique_ptr<FileObject>(const std::string& name, uint32_t mode)> OpenFileHook =
    OpenFileUninstalled;
std::function<std::unique_ptr<FileObject>(uint32_t size_hint)> NewMemoryFileHook =
    NewMemoryFileUninstalled;
std::function<std::unique_ptr<DirSearch>()> NewDirSearchHook = NewDirSearchUninstalled;
std::function<std::unique_ptr<FileLock>(const std::string&, LockTarget, int&)> LockFileHook =
    LockFileUninstalled;
std::function<int(const std::string&, const std::string&)> LinkFileHook = LinkFileUninstalled;
std::function<int(FileObject&, const std::string&)> LinkUnnamedFileHook =
    LinkUnnamedFileUninstalled;
std::function<int(const std::string&, SyncTarget)> SyncFileHook = SyncFileUninstalled;
std::function<int(const std::string&, const std::string&)> RenameFileHook = RenameFileUninstalled;
std::function<int(const std::string&)> EraseFileHook = EraseFileUninstalled;
std::function<int(const std::string&)> MakeDirHook = MakeDirUninstalled;
std::function<void(const std::string& name, uint32_t mode, FileObject& file)> FileCreatedHook =
    FileCreatedDefault;
std::function<void(FileObject& file)> FileDestroyedHook = FileDestroyedDefault;

// Leaves FileCreatedHook and FileDestroyedHook as they are, so observers set earlier survive an
// install; UninstallFileHooks resets them as well.
void InstallFileHooks() {
  OpenFileHook = OpenDiskFile;
  NewMemoryFileHook = NewMemoryFile;
  NewDirSearchHook = NewDirSearch;
  LockFileHook = TryLockFile;
  LinkFileHook = LinkFile;
  LinkUnnamedFileHook = LinkUnnamedFile;
  SyncFileHook = SyncFile;
  RenameFileHook = RenameFile;
  EraseFileHook = EraseFileNamed;
  MakeDirHook = MakeDirNamed;
}

void UninstallFileHooks() {
  OpenFileHook = OpenFileUninstalled;
  NewMemoryFileHook = NewMemoryFileUninstalled;
  NewDirSearchHook = NewDirSearchUninstalled;
  LockFileHook = LockFileUninstalled;
  LinkFileHook = LinkFileUninstalled;
  LinkUnnamedFileHook = LinkUnnamedFileUninstalled;
  SyncFileHook = SyncFileUninstalled;
  RenameFileHook = RenameFileUninstalled;
  EraseFileHook = EraseFileUninstalled;
  MakeDirHook = MakeDirUninstalled;
  FileCreatedHook = FileCreatedDefault;
  FileDestroyedHook = FileDestroyedDefault;
}

}  // namespace tolkar
