/*
 * Tests whether paths exist, creates directories, moves finished files into place and turns paths
 * into absolute ones. Listings, erasing, renaming, linking and directory creation pass through
 * hooks, while stat and getcwd are called directly. ForceDirectories and ExtractDir both start
 * from ExpandPath, so they work on an absolute path with "." and ".." already removed. Nothing is
 * kept between calls, so an answer about existence holds only for the moment it was given.
 */
#include "support/dir_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "support/dir_search.h"
#include "support/file_hooks.h"
#include "support/path.h"

namespace tolkar {

namespace {

bool ListingFindsEntry(const std::string& pattern) {
  std::unique_ptr<DirSearch> search = NewDirSearchHook();
  if (!search) return false;
  return search->FindAny(pattern, DirSearch::kAnyFile);
}

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    // Only ERANGE means the buffer was too small; any other error, or a failure with the buffer
    // already at 2 MiB, falls back to the root.
    if (errno != ERANGE || buf.size() > (1u << 20)) return "/";
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

}  // namespace

bool DirectoryExists(const std::string& dir) {
  const std::string d = NormalizeSeparators(dir);
  const bool ends_with_sep = !d.empty() && d.back() == '/';
  // "*.*" also matches ".", so an empty directory still counts as existing.
  return ListingFindsEntry(ends_with_sep ? d + "*.*" : d + "/*.*");
}

bool PathExists(const std::string& path) {
  // A last level without wildcards and without letters has one spelling,
  // so the listing finds an entry exactly when that name leads to one (a
  // dangling link leads nowhere, and the listing passes over it too): a
  // stat answers without reading the directory.
  const std::string norm = NormalizeSeparators(path);
  const std::size_t cut = norm.rfind('/');
  const std::string_view last =
      std::string_view(norm).substr(cut == std::string::npos ? 0 : cut + 1);
  // After a trailing separator the last level is empty, and such a path is left to the listing.
  const bool one_spelling = !last.empty() && std::none_of(last.begin(), last.end(), [](char c) {
    return c == '*' || c == '?' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (one_spelling) {
    struct stat st {};
    return ::stat(ResolvePath(norm).c_str(), &st) == 0;
  }
  return ListingFindsEntry(path);
}

bool EraseFile(const std::string& name) { return EraseFileHook(name) == 0; }

bool ReplaceFile(const std::string& from, const std::string& to) {
  return RenameFileHook(from, to) == 0;
}

int PublishFile(const std::string& from, const std::string& to) {
  const int rc = LinkFileHook(from, to);
  // The result is ignored because `to` already holds the whole file; a leftover `from` does not
  // undo that.
  if (rc != 0) return rc;
  // Where the link was made by renaming, `from` is gone already.
  EraseFile(from);
  return 0;
}

int PublishUnnamedFile(FileObject& file, const std::string& to) {
  return LinkUnnamedFileHook(file, to);
}

void MakeDir(const std::string& dir) {
  std::string d = NormalizeSeparators(dir);
  if (d.size() > 1 && d.back() == '/') d.pop_back();
  if (d.empty()) return;
  (void)MakeDirHook(d);
}

bool ForceDirectories(const std::string& dir) {
  // For "/a/b" the loop passes "" and then "/a" to MakeDir, and the call after it makes "/a/b".
  // Failures, such as a level that already exists, do not stop the walk.
  std::string full = ExpandPath(dir);
  if (full == "/") return true;
  if (full.size() > 1 && full.back() == '/') full.pop_back();
  std::string prefix;
  for (char c : full) {
    if (c == '/') {
      MakeDir(prefix);  // the empty first level is skipped by MakeDir
      prefix.push_back(c);
    } else {
      prefix.push_back(c);
    }
  }
  MakeDir(full);
  return true;
}

std::string ExtractDir(const std::string& path) {
  const std::string full = ExpandPath(path);
  const std::size_t cut = full.rfind('/');
  if (cut == std::string::npos) return std::string();
  // "/a/b" gives "/a", "/a/b/" gives "/a/b", and "/a" gives an empty string.
  return full.substr(0, cut);
}

std::string ExpandPath(const std::string& path) {
  std::string norm = NormalizeSeparators(path);
  // Taken before the path is made absolute and split, since the loop drops empty levels:
  // "/a/./b//../c/" becomes "/a/c/".
  const bool trailing = !norm.empty() && norm.back() == '/';
  if (norm.empty() || norm.front() != '/') norm = CurrentDirectory() + "/" + norm;

  std::vector<std::string> levels;
  std::size_t i = 0;
  while (i <= norm.size()) {
    std::size_t j = norm.find('/', i);
    if (j == std::string::npos) j = norm.size();
    std::string level = norm.substr(i, j - i);
    if (level == "..") {
      // A ".." at the root is dropped. Links are not followed, so ".." after a linked directory
      // removes the link's own name.
      if (!levels.empty()) levels.pop_back();
    } else if (!level.empty() && level != ".") {
      levels.push_back(std::move(level));
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& level : levels) {
    out.push_back('/');
    out += level;
  }
  if (out.empty()) return "/";
  if (trailing) out.push_back('/');
  return out;
}

}  // namespace tolkar
