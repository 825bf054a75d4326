#pragma once

// The log file of a run ("@log FILE"): one line per event, appended, in the
// form of the log files of the other FidoNet programs on the system: a
// level character, the date and time, the program's name with the process
// id (so that runs from several crontab lines can be told apart) and the
// text,
//
//   + 23 Dec 26 17:07:05 Tolkar[1234] start, configuration answer.cfg, base Jmail/area
//
// Levels: "+" the start and end of a run, "-" a message answered, marked
// or left unanswered, "!" a failure, "?" a warning about the
// configuration. The file is opened for appending (made when missing) and
// every line is handed to the system in one write, so lines of two runs
// that log into one file never mix. Without a log file nothing is written.

#include <memory>
#include <string>

#include "support/file_object.h"

namespace tolkar {

class RunLog {
 public:
  static constexpr char kRunStartOrEnd = '+';
  static constexpr char kMessage = '-';
  static constexpr char kFailure = '!';
  static constexpr char kWarning = '?';

  // Opens `name` for appending through the file hooks; false (with the
  // errno in `error`) when it cannot be opened. A log that is not open
  // writes nothing.
  bool Open(const std::string& name, int& error);
  bool IsOpen() const { return file_ != nullptr; }
  // Appends one line: level, the time now, the program's name and process
  // id, the text and a LF. A failed write is not reported: the run does not depend on
  // its log.
  void Write(char level, const std::string& text);
  void Close();

 private:
  std::unique_ptr<FileObject> file_;
};

}  // namespace tolkar
