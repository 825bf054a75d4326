#pragma once

// File hooks under which nothing reaches any file, for a run that only
// looks: the bases open, lock and read as usual, and every write, cut,
// creation, link, rename, removal, new directory and sync stays in this
// process.
//
//  - A file opened for reading is the real file.
//  - A file opened for reading and writing, or for writing, is read from
//    the real file (opened read-only) through an overlay in memory: what is
//    written or cut lands in the overlay and is read back from there, so the
//    code above sees the file as it would be, and the file itself is never
//    written.
//  - A file opened to be made (kCreate, kCreateNew, kAppend) is an overlay
//    over nothing: an empty file in memory. kCreateNew still fails, as the
//    real open would, when an entry of the name exists.
//  - Links, renames, removals and new directories fail with EROFS and
//    change nothing; a sync does nothing and succeeds.
//  - Locks, directory listings and memory files are the real ones.
//
// InstallNoWriteFileHooks wraps the hooks installed when it is called (the
// real ones, or a test's); InstallFileHooks puts the real ones back, and
// NoWriteFileHooks puts back the ones it found.

#include <memory>

namespace tolkar {

void InstallNoWriteFileHooks();

// While it lives, the no-write hooks are installed; its destructor puts
// back every hook it replaced.
class NoWriteFileHooks {
 public:
  NoWriteFileHooks();
  ~NoWriteFileHooks();
  NoWriteFileHooks(const NoWriteFileHooks&) = delete;
  NoWriteFileHooks& operator=(const NoWriteFileHooks&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace tolkar
