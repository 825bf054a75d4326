#pragma once

// The record of what this process wrote since the last barrier, and the
// barrier that makes it durable.
//
// A write reaches the page cache first; a power cut may lose it, and the
// system writes dirty pages back in any order. The application groups its
// work so that what it writes later depends only on what is durable
// already (the replies before the marks that say they exist): it calls
// MakeWritesDurable between the two. The formats never call it; they only
// write, and the file layer notes what they touch:
//  - a DiskFile notes its file when it writes or cuts it the first time
//    after a barrier (files opened for appending, the log, are left out:
//    the run does not depend on them), and the directory of a file it
//    creates; a file made without a name is noted under the name it is
//    known by until LinkUnnamedFileHook gives it its own, which it is then
//    moved to;
//  - the installed link, rename and erase hooks (file_hooks.h, and so
//    PublishFile, ReplaceFile and EraseFile of dir_ops.h) note the
//    directories whose entries they change, and move a noted file to the
//    name it gets, so that a file written under a temporary name is made
//    durable under the one it is published as.
// The record is process-wide. Every sync goes through SyncFileHook
// (file_hooks.h), so the fault injector reaches it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolkar {

// What one call of SyncFileHook asks for.
enum class SyncTarget {
  kFileData,    // the file's data and what is needed to read it (fdatasync)
  kDirectory,   // the directory's entries (fsync of the directory)
  kFileSystem,  // everything of the file system that holds the path (syncfs)
};

// Above this many files to sync at one barrier, each file system that holds
// them is synced whole (one syncfs) instead of each file on its own: a
// *.MSG run writes a file per reply and per mark, and a sync of each costs
// a journal commit, many times what one sync of the file system costs.
inline constexpr std::size_t kFilesSyncedOneByOne = 16;

// ---- what the file layer notes

// The number of barriers so far; a file noted in the current one needs no
// second note.
uint64_t DurableEpoch();
// `writer` (the object that writes, a DiskFile) wrote `path` (a resolved
// path). Until NoteWriterGone, a rename
// of the path also renames what the writer is known by, so a later note
// from it goes to its new name.
void NoteFileWritten(const void* writer, const std::string& path);
// `writer` is destroyed; what it wrote stays noted.
void NoteWriterGone(const void* writer);
// A file was opened under `path`, for reading or writing: its file system
// is one that MakeOpenedFileSystemsDurable syncs.
void NoteFileOpened(const std::string& path);
// An entry of the directory that holds `path` was made, renamed or removed.
void NoteEntryChanged(const std::string& path);
// `from` now has the name `to` (a rename or a link and unlink).
void NoteFileRenamed(const std::string& from, const std::string& to);
// `path` was removed: there is nothing of it to sync.
void NoteFileRemoved(const std::string& path);

// ---- the barriers

// The result of a barrier: 0, or the errno of the first sync that failed
// and the name it was for.
struct DurableResult {
  int error = 0;
  std::string name;
  bool ok() const { return error == 0; }
};

// Makes every noted file and directory durable and starts a new record,
// also when a sync fails (the system may have dropped the pages it could
// not write, so a second attempt proves nothing). Files first, then the
// directories that name them. A noted name that no longer exists is passed
// over: whoever removed or renamed it, nothing of this process is there.
// With nothing noted it does nothing.
DurableResult MakeWritesDurable();
// Makes durable everything on each file system that holds a file this
// process opened since ForgetWrites, noted or not (one syncfs each): for
// work that depends on files an earlier process wrote and this one read.
// Starts a new record.
DurableResult MakeOpenedFileSystemsDurable();
// Drops the record, the files opened included, without syncing (a run
// starts afresh).
void ForgetWrites();

// How many files and directories are noted now.
std::size_t NotedFileCount();
std::size_t NotedDirectoryCount();

}  // namespace tolkar
