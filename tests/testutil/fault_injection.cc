/*
 * Puts a failure switchboard between code under test and the real file layer. FaultInjector
 * replaces the global file hooks with lambdas that hold the hook found before and share one
 * FaultState with each FaultyFile they hand out. Reads, writes, seeks, truncates, links and syncs
 * pass through CountOperation, which numbers the selected ones in a single sequence and says
 * whether the current one must fail. Open and lock refusals work by name pattern instead, outside
 * that numbering. Injectors must be destroyed in reverse order of construction, since each
 * destructor restores the hooks its constructor saw.
 */
#include "testutil/fault_injection.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "support/path.h"
#include "support/text.h"

namespace tolkar::test {

using OpenHook = std::function<std::unique_ptr<FileObject>(const std::string&, uint32_t)>;
using LockHook =
    std::function<std::unique_ptr<FileLock>(const std::string&, LockTarget, int&)>;
using LinkHook = std::function<int(const std::string&, const std::string&)>;
using LinkUnnamedHook = std::function<int(FileObject&, const std::string&)>;
using SyncHook = std::function<int(const std::string&, SyncTarget)>;

// Owned jointly by the injector, its hooks and its files through shared_ptr, so a file that
// outlives the injector still has valid state. There is no locking here.
struct FaultState {
  bool active = true;  // false once the injector is gone: files just pass on
  unsigned counted = kOpAll;
  uint64_t count = 0;
  // Indexed by KindIndex. Unlike `count`, these also grow for kinds that are not selected.
  uint64_t per_kind[6] = {0, 0, 0, 0, 0, 0};

  bool armed = false;
  bool persist = false;
  // Compared with `count`, so it is a 1-based position among the selected operations only.
  uint64_t fail_at = 0;
  Fault fault = Fault::kIoError;
  uint32_t bytes_written = 0;

  // Neither re-arming nor ResetCount clears this, so it covers the injector's whole life.
  uint64_t fired = 0;
  std::string fired_name;

  struct OpenRule {
    std::string upper_pattern;
    OpenFailure which;
  };
  std::vector<OpenRule> open_rules;
  uint64_t refused_opens = 0;
  std::vector<std::string> lock_rules;  // upper-cased patterns
  uint64_t lock_attempts = 0;
  std::vector<std::string> opened;
};

namespace {

// Maps a single kind to its slot in per_kind; it expects one bit, not a mask. kOpSync takes the
// default branch.
int KindIndex(FileOp op) {
  switch (op) {
    case kOpRead:
      return 0;
    case kOpWrite:
      return 1;
    case kOpSeek:
      return 2;
    case kOpTruncate:
      return 3;
    case kOpLink:
      return 4;
    default:
      return 5;
  }
}

// Counts one operation of kind `op` on the file `name`; true when it is
// the one to fail.
bool CountOperation(FaultState& s, FileOp op, const std::string& name) {
  // The order of the steps matters: the per-kind tally comes before the selection test, and
  // `count` advances even when nothing is armed, which is what makes a counting-only run give the
  // range of k for later runs.
  if (!s.active) return false;
  ++s.per_kind[KindIndex(op)];
  if ((s.counted & op) == 0) return false;
  ++s.count;
  if (!s.armed) return false;
  // With fail_at 3, a single fault hits only when count is 3, while a persistent one hits at 3, 4,
  // 5 and so on.
  const bool hit = s.persist ? s.count >= s.fail_at : s.count == s.fail_at;
  if (!hit) return false;
  if (s.fired++ == 0) s.fired_name = name;
  return true;
}

// SIGKILL cannot be caught, so no destructor or exit handler runs, as in a real abrupt stop. The
// loop keeps the noreturn promise should kill() return.
[[noreturn]] void KillSelf() {
  ::kill(::getpid(), SIGKILL);
  for (;;) ::pause();
}

std::string AsciiUpper(std::string s) {
  // Going through unsigned char keeps bytes above 127 from turning negative where char is signed.
  for (char& c : s) c = static_cast<char>(UpCaseAscii(static_cast<unsigned char>(c)));
  return s;
}

bool OpenRefused(const FaultState& state, const std::string& name, uint32_t mode) {
  const std::string upper = AsciiUpper(NormalizeSeparators(name));
  for (const auto& rule : state.open_rules) {
    // Only the low byte is compared, so flags in higher bits do not hide a creating mode.
    const uint32_t access = mode & 0xFFu;
    // A file without a name (kCreateNew | kUnnamed) is a creation too.
    if (rule.which == OpenFailure::kCreatesOnly && access != DiskFile::kCreate &&
        access != DiskFile::kCreateNew) {
      // Skips just this rule; a later one for any mode may still refuse the open.
      continue;
    }
    if (WildMatch(upper, rule.upper_pattern)) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- FaultyFile

FaultyFile::FaultyFile(std::string name, uint32_t mode, std::unique_ptr<FileObject> inner,
                       std::shared_ptr<FaultState> state)
    : FileObject(std::move(name), mode), inner_(std::move(inner)), state_(std::move(state)) {
  // A refused open thus starts in the failed state, and the operations below do nothing until
  // ClearError.
  if (!inner_) Status = kOpenFailed;
  else Status = inner_->Status;
}

FaultyFile::~FaultyFile() = default;

bool FaultyFile::Counted(FileOp op) {
  if (!CountOperation(*state_, op, Name())) return false;
  // A write is left out because Write must first put its partial bytes into the file before it
  // kills the process.
  if (state_->fault == Fault::kKill && op != kOpWrite) KillSelf();
  return true;
}

void FaultyFile::TakeInnerStatus() {
  if (inner_) Status = inner_->Status;
}

void FaultyFile::Read(void* buf, uint32_t count) {
  if (Status != kOk || !inner_) {
    if (count > 0) std::memset(buf, 0, count);
    // Reached when ClearError was called on a file that has no inner file: the status was reset,
    // but there is still nothing to read from.
    if (Status == kOk) Status = kIoError;
    return;
  }
  if (count == 0) return;
  if (Counted(kOpRead)) {
    std::memset(buf, 0, count);
    Status = kIoError;
    return;
  }
  inner_->Read(buf, count);
  TakeInnerStatus();
}

void FaultyFile::Write(const void* buf, uint32_t count) {
  if (Status != kOk) return;
  if (!inner_) {
    Status = kIoError;
    return;
  }
  if (count == 0) return;
  if (Counted(kOpWrite)) {
    if (state_->fault == Fault::kKill) {
      // Capped at the full request, so the process may also die just after a complete write.
      const uint32_t part = state_->bytes_written < count ? state_->bytes_written : count;
      if (part > 0) inner_->Write(buf, part);
      KillSelf();
    }
    if (state_->fault == Fault::kDiskFull) {
      // Capped at count - 1 so that the write is always short: with bytes_written 10 and count 4,
      // 3 bytes go out. Zero counts returned earlier, so the subtraction cannot wrap.
      uint32_t part = state_->bytes_written < count ? state_->bytes_written : count - 1;
      if (part > 0) inner_->Write(buf, part);
      Status = kShortWrite;
    } else {
      Status = kIoError;
    }
    return;
  }
  inner_->Write(buf, count);
  TakeInnerStatus();
}

void FaultyFile::Seek(int32_t pos) {
  if (Status != kOk) return;
  if (!inner_) {
    Status = kIoError;
    return;
  }
  // An injected failure never reaches the inner file, so its position stays where it was.
  if (Counted(kOpSeek)) {
    Status = kIoError;
    return;
  }
  inner_->Seek(pos);
  TakeInnerStatus();
}

int32_t FaultyFile::GetPos() {
  if (Status != kOk || !inner_) return -1;
  int32_t pos = inner_->GetPos();
  TakeInnerStatus();
  return pos;
}

int32_t FaultyFile::GetSize() {
  if (Status != kOk || !inner_) return -1;
  int32_t size = inner_->GetSize();
  TakeInnerStatus();
  return size;
}

void FaultyFile::Flush() {
  // Forwarded even after a failure and not counted, so flushes do not shift the operation numbers.
  if (inner_) inner_->Flush();
}

void FaultyFile::Truncate() {
  if (Status != kOk) return;
  if (!inner_) {
    Status = kIoError;
    return;
  }
  if (Counted(kOpTruncate)) {
    Status = kIoError;
    return;
  }
  inner_->Truncate();
  TakeInnerStatus();
}

void FaultyFile::ClearError() {
  // Both layers are reset: after a real failure the inner status is set too, and the next
  // operation would copy it back.
  if (inner_) inner_->ClearError();
  Status = kOk;
}

// ------------------------------------------------------------- FaultInjector

struct FaultInjector::SavedHook {
  OpenHook open;
  LockHook lock;
  LinkHook link;
  LinkUnnamedHook link_unnamed;
  SyncHook sync;
};

FaultInjector::FaultInjector(unsigned counted)
    : state_(std::make_shared<FaultState>()), saved_(std::make_unique<SavedHook>()) {
  state_->counted = counted;
  saved_->open = OpenFileHook;
  std::shared_ptr<FaultState> state = state_;
  // The lambda needs its own copy of the earlier hook; calling OpenFileHook from inside would
  // recurse into itself.
  OpenHook real = saved_->open;
  OpenFileHook = [state, real](const std::string& name,
                               uint32_t mode) -> std::unique_ptr<FileObject> {
    if (!DiskFile::ValidMode(mode)) return nullptr;
    // Recorded before the refusal test, so OpenedNames includes refused opens, but not invalid
    // modes.
    state->opened.push_back(name);
    if (OpenRefused(*state, name, mode)) {
      ++state->refused_opens;
      return std::make_unique<FaultyFile>(name, mode, nullptr, state);
    }
    std::unique_ptr<FileObject> file = real(name, mode);
    if (!file) return nullptr;
    return std::make_unique<FaultyFile>(name, mode, std::move(file), state);
  };
  saved_->lock = LockFileHook;
  LockHook real_lock = saved_->lock;
  LockFileHook = [state, real_lock](const std::string& name, LockTarget target,
                                    int& error) -> std::unique_ptr<FileLock> {
    // Counted before the patterns are tried, so refused attempts are included.
    if (state->active) ++state->lock_attempts;
    const std::string upper = AsciiUpper(NormalizeSeparators(name));
    for (const std::string& pattern : state->lock_rules) {
      if (WildMatch(upper, pattern)) {
        error = EAGAIN;
        return nullptr;
      }
    }
    return real_lock(name, target, error);
  };
  saved_->link = LinkFileHook;
  LinkHook real_link = saved_->link;
  LinkFileHook = [state, real_link](const std::string& from, const std::string& to) -> int {
    // Recorded under the new name, which is what FiredName then reports.
    if (CountOperation(*state, kOpLink, to)) {
      if (state->fault == Fault::kKill) KillSelf();
      return state->fault == Fault::kDiskFull ? ENOSPC : EIO;
    }
    return real_link(from, to);
  };
  saved_->link_unnamed = LinkUnnamedFileHook;
  LinkUnnamedHook real_link_unnamed = saved_->link_unnamed;
  LinkUnnamedFileHook = [state, real_link_unnamed](FileObject& file, const std::string& to) -> int {
    if (CountOperation(*state, kOpLink, to)) {
      if (state->fault == Fault::kKill) KillSelf();
      return state->fault == Fault::kDiskFull ? ENOSPC : EIO;
    }
    // The hook it wraps gets the file it made.
    auto* faulty = dynamic_cast<FaultyFile*>(&file);
    // Removes one wrapper only. With nested injectors the wrapped hook receives its own FaultyFile
    // and unwraps that in turn.
    if (faulty != nullptr && faulty->inner() != nullptr)
      return real_link_unnamed(*faulty->inner(), to);
    return real_link_unnamed(file, to);
  };
  saved_->sync = SyncFileHook;
  SyncHook real_sync = saved_->sync;
  SyncFileHook = [state, real_sync](const std::string& path, SyncTarget target) -> int {
    if (CountOperation(*state, kOpSync, path)) {
      if (state->fault == Fault::kKill) KillSelf();
      return state->fault == Fault::kDiskFull ? ENOSPC : EIO;
    }
    return real_sync(path, target);
  };
}

FaultInjector::~FaultInjector() {
  // Files still open keep working; they just stop counting and failing.
  state_->active = false;
  OpenFileHook = saved_->open;
  LockFileHook = saved_->lock;
  LinkFileHook = saved_->link;
  LinkUnnamedFileHook = saved_->link_unnamed;
  SyncFileHook = saved_->sync;
}

void FaultInjector::SetCounted(unsigned counted) { state_->counted = counted; }

void FaultInjector::FailAt(uint64_t k, Fault fault, uint32_t bytes_written) {
  // A k of 0 disarms, as no operation has that number.
  state_->armed = k > 0;
  state_->persist = false;
  state_->fail_at = k;
  state_->fault = fault;
  state_->bytes_written = bytes_written;
}

void FaultInjector::FailFrom(uint64_t k, Fault fault, uint32_t bytes_written) {
  FailAt(k, fault, bytes_written);
  // Must follow FailAt, which clears the flag.
  state_->persist = true;
}

void FaultInjector::CountOnly() { state_->armed = false; }

void FaultInjector::ResetCount() {
  // The armed position stays. With FailAt(2) set after five counted operations nothing would hit,
  // but after a reset the second operation does.
  state_->count = 0;
  for (uint64_t& n : state_->per_kind) n = 0;
}

void FaultInjector::FailOpens(const std::string& pattern, OpenFailure which) {
  // Normalized and upper-cased just like the names in OpenRefused, so both sides compare alike.
  // Rules add up until ClearOpenFailures.
  state_->open_rules.push_back({AsciiUpper(NormalizeSeparators(pattern)), which});
}

void FaultInjector::ClearOpenFailures() { state_->open_rules.clear(); }

void FaultInjector::FailLocks(const std::string& pattern) {
  state_->lock_rules.push_back(AsciiUpper(NormalizeSeparators(pattern)));
}

uint64_t FaultInjector::LockAttempts() const { return state_->lock_attempts; }

uint64_t FaultInjector::Count() const { return state_->count; }

uint64_t FaultInjector::CountOf(FileOp op) const { return state_->per_kind[KindIndex(op)]; }

bool FaultInjector::Fired() const { return state_->fired > 0; }

uint64_t FaultInjector::FiredCount() const { return state_->fired; }

std::string FaultInjector::FiredName() const { return state_->fired_name; }

uint64_t FaultInjector::RefusedOpens() const { return state_->refused_opens; }

std::vector<std::string> FaultInjector::OpenedNames() const { return state_->opened; }

}  // namespace tolkar::test
