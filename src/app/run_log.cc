/*
 * Appends stamped lines to a file obtained through the file hooks. Open must succeed before Write
 * has any effect; until then, and after Close, lines are dropped without notice.
 */
#include "app/run_log.h"

#include <unistd.h>

#include "support/date_time.h"
#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "support/text.h"
#include "support/version.h"

namespace tolkar {

namespace {

std::string TwoDigits(int32_t v) { return LeftPadCh(LongToStr(v), '0', 2); }

// "23 Dec 26 17:07:05".
std::string Stamp(const MsgDateTime& t) {
  return TwoDigits(t.Day) + " " + MonthName(t.Month) + " " + TwoDigits(YearToTwoDigits(t.Year)) +
         " " + TwoDigits(t.Hour) + ":" + TwoDigits(t.Minute) + ":" + TwoDigits(t.Second);
}

}  // namespace

bool RunLog::Open(const std::string& name, int& error) {
  // Closing first means that a failed reopening leaves no log open, rather than the earlier one.
  Close();
  std::unique_ptr<FileObject> file = OpenFileHook(name, DiskFile::kAppend);
  if (!file || file->Status != FileObject::kOk) {
    auto* disk = dynamic_cast<DiskFile*>(file.get());
    // Only a DiskFile can tell an errno; with no object, or one of another kind, the error is 0.
    error = disk != nullptr ? disk->LastErrno() : 0;
    return false;
  }
  file_ = std::move(file);
  return true;
}

void RunLog::Write(char level, const std::string& text) {
  if (!file_) return;
  MsgDateTime now;
  GetNow(now);
  const std::string line = std::string(1, level) + " " + Stamp(now) + " " TOLKAR_NAME "[" +
                           LongToStr(static_cast<int32_t>(::getpid())) + "] " + text + "\n";
  // Drops the error state an earlier failed write may have left, before the new attempt.
  file_->ClearError();
  file_->Write(line.data(), static_cast<uint32_t>(line.size()));
}

void RunLog::Close() { file_.reset(); }

}  // namespace tolkar
