#include "support/durable_writes.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "support/file_hooks.h"

namespace tolkar {

namespace {

struct Record {
  uint64_t epoch = 1;
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> directories;
  // The directories of the files opened since ForgetWrites.
  std::unordered_set<std::string> opened;
  // What each live writer that has written is known by now.
  std::unordered_map<const void*, std::string> writers;
};

Record& TheRecord() {
  static Record record;
  return record;
}

// The directory that holds `path`: the part before its last "/", "/" for a
// name at the root, "." for a bare name.
std::string DirectoryOf(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

void StartNewRecord(Record& r) {
  r.files.clear();
  r.directories.clear();
  ++r.epoch;
}

// Syncs every name of `names` with `target`; keeps the first failure.
template <typename Names>
void SyncEach(const Names& names, SyncTarget target, DurableResult& result) {
  for (const std::string& name : names) {
    const int rc = SyncFileHook(name, target);
    // Gone since it was noted: removed or renamed by someone else, so
    // nothing this process wrote is under that name.
    if (rc == 0 || rc == ENOENT) continue;
    if (result.ok()) result = DurableResult{rc, name};
  }
}

// One syncfs per file system that holds one of `dirs`, found by the device
// of each.
void SyncFileSystems(const std::set<std::string>& dirs, DurableResult& result) {
  std::map<dev_t, std::string> by_device;
  for (const std::string& d : dirs) {
    struct stat st {};
    if (::stat(d.c_str(), &st) != 0) continue;  // gone: nothing of it to keep
    by_device.emplace(st.st_dev, d);
  }
  for (const auto& entry : by_device) {
    const int rc = SyncFileHook(entry.second, SyncTarget::kFileSystem);
    if (rc != 0 && rc != ENOENT && result.ok()) result = DurableResult{rc, entry.second};
  }
}

}  // namespace

uint64_t DurableEpoch() { return TheRecord().epoch; }

void NoteFileWritten(const void* writer, const std::string& path) {
  Record& r = TheRecord();
  auto [it, inserted] = r.writers.try_emplace(writer, path);
  (void)inserted;
  r.files.insert(it->second);
}

void NoteWriterGone(const void* writer) { TheRecord().writers.erase(writer); }

void NoteFileOpened(const std::string& path) { TheRecord().opened.insert(DirectoryOf(path)); }

void NoteEntryChanged(const std::string& path) {
  TheRecord().directories.insert(DirectoryOf(path));
}

void NoteFileRenamed(const std::string& from, const std::string& to) {
  Record& r = TheRecord();
  if (r.files.erase(from) != 0) r.files.insert(to);
  for (auto& entry : r.writers) {
    if (entry.second == from) entry.second = to;
  }
  r.directories.insert(DirectoryOf(from));
  r.directories.insert(DirectoryOf(to));
}

void NoteFileRemoved(const std::string& path) {
  Record& r = TheRecord();
  r.files.erase(path);
  r.directories.insert(DirectoryOf(path));
}

DurableResult MakeWritesDurable() {
  Record& r = TheRecord();
  DurableResult result;
  if (r.files.empty() && r.directories.empty()) return result;
  if (r.files.size() > kFilesSyncedOneByOne) {
    std::set<std::string> dirs(r.directories.begin(), r.directories.end());
    for (const std::string& f : r.files) dirs.insert(DirectoryOf(f));
    SyncFileSystems(dirs, result);
  } else {
    // Sorted, so that the order of the syncs does not depend on hashing.
    SyncEach(std::set<std::string>(r.files.begin(), r.files.end()), SyncTarget::kFileData, result);
    SyncEach(std::set<std::string>(r.directories.begin(), r.directories.end()),
             SyncTarget::kDirectory, result);
  }
  StartNewRecord(r);
  return result;
}

DurableResult MakeOpenedFileSystemsDurable() {
  Record& r = TheRecord();
  DurableResult result;
  std::set<std::string> dirs(r.opened.begin(), r.opened.end());
  dirs.insert(r.directories.begin(), r.directories.end());
  for (const std::string& f : r.files) dirs.insert(DirectoryOf(f));
  SyncFileSystems(dirs, result);
  StartNewRecord(r);
  return result;
}

void ForgetWrites() {
  Record& r = TheRecord();
  r.opened.clear();
  StartNewRecord(r);
}

std::size_t NotedFileCount() { return TheRecord().files.size(); }
std::size_t NotedDirectoryCount() { return TheRecord().directories.size(); }

}  // namespace tolkar
