#pragma once

// Path-level services of the message bases. Paths may use "\" or "/".

#include <string>

#include "support/file_object.h"

namespace tolkar {

// Whether a listing of the directory finds at least one entry ("." counts).
// The listing stops at the first entry that qualifies (DirSearch::FindAny).
bool DirectoryExists(const std::string& dir);
// Whether a listing of the path or wildcard pattern finds an entry; as
// DirectoryExists, it stops at the first. A last level without wildcards
// and letters ("17.$$$") is answered by a stat, not a listing.
bool PathExists(const std::string& path);
// Whether the file was deleted.
bool EraseFile(const std::string& name);
// Puts the file `from` in the place of the file `to` in one step (a rename
// over it), so that readers see either the old or the new file, never a mix.
// `from` first takes the permission bits of `to`. Whether it was done.
bool ReplaceFile(const std::string& from, const std::string& to);
// Publishes the wholly written file `from` under the name `to` without ever
// replacing an entry of that name: LinkFileHook, then `from` is removed.
// 0 when done; EEXIST when `to` was taken (`from` is kept then, to be
// published under another name); another errno when it failed.
int PublishFile(const std::string& from, const std::string& to);
// Publishes the wholly written unnamed file `file` (made with
// DiskFile::kCreateNew | DiskFile::kUnnamed) under the name `to`, used as it
// is spelled, without ever replacing an entry of that name:
// LinkUnnamedFileHook. 0 when done; EEXIST when `to` was taken (the file
// stays unnamed); EOPNOTSUPP when the file cannot be published this way (it
// is then to be written under a name and published with PublishFile);
// another errno when it failed.
int PublishUnnamedFile(FileObject& file, const std::string& to);
// Creates one directory; every failure is ignored.
void MakeDir(const std::string& dir);
// Creates every missing level of the path; always true.
bool ForceDirectories(const std::string& dir);
// The full (absolute) path's part before its last separator.
std::string ExtractDir(const std::string& path);
// The full path: "/" separators, made absolute against the current
// directory, "." and ".." levels and empty levels removed textually; a
// trailing separator is kept.
std::string ExpandPath(const std::string& path);

}  // namespace tolkar
