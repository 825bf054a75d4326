#include "support/serial_record.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "support/dir_ops.h"
#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "support/file_lock.h"
#include "support/path.h"
#include "support/text.h"

namespace tolkar {

namespace {

constexpr uint32_t kLastSerial = 0xFFFFFFFFu;

// The errno behind a file that failed, EIO when the file does not say.
int ErrnoOf(FileObject* file) {
  auto* disk = dynamic_cast<DiskFile*>(file);
  const int err = disk != nullptr ? disk->LastErrno() : 0;
  return err != 0 ? err : EIO;
}

bool Opened(const std::unique_ptr<FileObject>& file) {
  return file != nullptr && file->Status == FileObject::kOk;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Eight hexadecimal digits and an optional line end.
bool ParseRecord(const std::string& bytes, uint32_t& value) {
  const std::string_view rest = std::string_view(bytes).substr(bytes.size() < 8 ? 0 : 8);
  if (bytes.size() < 8 || !(rest.empty() || rest == "\n" || rest == "\r\n")) return false;
  uint32_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const int d = HexDigit(bytes[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  value = v;
  return true;
}

// The directory part of a path, empty for a bare name.
std::string DirectoryOf(const std::string& path) {
  const std::string norm = NormalizeSeparators(path);
  const std::size_t cut = norm.rfind('/');
  if (cut == std::string::npos) return std::string();
  return cut == 0 ? std::string("/") : norm.substr(0, cut);
}

// The end of a problem phrase: the errno, and what it means for the run.
std::string Unrecorded(int error) {
  return ", rc=#" + HexLong(static_cast<uint32_t>(error)) +
         ": the serials of this run are not recorded";
}

// At most as many serials as fit between `first` and ffffffff.
void FitCount(uint32_t first, uint32_t& count) {
  const uint32_t room = kLastSerial - first;  // serials after `first`
  if (count == 0) count = 1;
  if (count - 1 > room) count = room + 1;
}

}  // namespace

SerialRecord::SerialRecord(std::string file, SerialRecordMode mode)
    : file_(std::move(file)), mode_(mode) {}

bool SerialRecord::Read(bool& found, uint32_t& last, bool& damaged, int& error) {
  found = false;
  damaged = false;
  std::unique_ptr<FileObject> file = OpenFileHook(file_, DiskFile::kReadOnly);
  if (!Opened(file)) {
    // Missing is the first run; anything else that is there and cannot be
    // read (a directory, no permission) may hold serials already taken.
    if (!PathExists(file_)) return true;
    error = ErrnoOf(file.get());
    return false;
  }
  const int32_t size = file->GetSize();
  if (size < 0) {
    error = ErrnoOf(file.get());
    return false;
  }
  if (size > kMaxRecordSize) {
    damaged = true;
    return true;
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (size > 0) file->Read(bytes.data(), static_cast<uint32_t>(size));
  if (file->Status != FileObject::kOk) {
    error = ErrnoOf(file.get());
    return false;
  }
  found = ParseRecord(bytes, last);
  damaged = !found;
  return true;
}

int SerialRecord::Write(uint32_t last) {
  const std::string temporary = TemporaryName();
  std::unique_ptr<FileObject> file = OpenFileHook(temporary, DiskFile::kCreateNew);
  if (!Opened(file)) {
    // A run stopped between writing and renaming left it. The lock is
    // held, so no other run is writing it now.
    if (!PathExists(temporary)) return ErrnoOf(file.get());
    EraseFile(temporary);
    file = OpenFileHook(temporary, DiskFile::kCreateNew);
    if (!Opened(file)) return ErrnoOf(file.get());
  }
  const std::string text = HexLong(last) + "\n";
  file->Write(text.data(), static_cast<uint32_t>(text.size()));
  const int error = file->Status == FileObject::kOk ? 0 : ErrnoOf(file.get());
  file.reset();
  const int rc = error != 0 ? error : RenameFileHook(temporary, file_);
  if (rc != 0) EraseFile(temporary);
  return rc;
}

bool SerialRecord::Take(uint32_t floor, uint32_t& count, uint32_t& first, std::string& problem) {
  problem.clear();
  first = floor;
  FitCount(first, count);

  std::unique_ptr<FileLock> lock;
  if (mode_ == SerialRecordMode::kAdvance) {
    const std::string lock_name = LockFileName();
    int error = 0;
    lock = LockWaiting(lock_name, LockTarget::kFirstByte, error);
    if (!lock && error == ENOENT) {
      // The first run: the lock file is made, and its directory with it
      // when that is missing too. Another run may make it meanwhile.
      std::unique_ptr<FileObject> made = OpenFileHook(lock_name, DiskFile::kCreateNew);
      if (!Opened(made)) {
        const std::string dir = DirectoryOf(file_);
        if (!dir.empty()) ForceDirectories(dir);
        made = OpenFileHook(lock_name, DiskFile::kCreateNew);
      }
      made.reset();
      lock = LockWaiting(lock_name, LockTarget::kFirstByte, error);
    }
    if (!lock) {
      problem = "unable to lock the serial record " + file_ + Unrecorded(error);
      return false;
    }
  }

  bool found = false;
  bool damaged = false;
  uint32_t last = 0;
  int error = 0;
  if (!Read(found, last, damaged, error)) {
    problem = "unable to read the serial record " + file_ + Unrecorded(error);
    return false;
  }
  if (found && last > kLastSerial - count) {
    // Taking more would wrap around to serials long given out.
    found = false;
    damaged = true;
  }
  if (found && last >= first) first = last + 1;
  FitCount(first, count);

  if (mode_ == SerialRecordMode::kAdvance) {
    const int rc = Write(first + (count - 1));
    if (rc != 0) {
      problem = "unable to write the serial record " + file_ + Unrecorded(rc);
      return false;
    }
  }
  if (damaged) {
    problem = "the serial record " + file_ + " held no serial" +
              (mode_ == SerialRecordMode::kAdvance ? "; it is written anew" : "");
  }
  return true;
}

std::string DefaultSerialRecordFile() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/tolkar/serials";
  std::string home;
  const char* env_home = std::getenv("HOME");
  if (env_home != nullptr && *env_home != '\0') {
    home = env_home;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) return std::string();
  if (home.back() == '/') home.pop_back();
  return home + "/.local/state/tolkar/serials";
}

}  // namespace tolkar
