#pragma once

// Everything one run of the answerer works on, from the configuration to the
// open base. The driver makes one RunState per run, so a run can be repeated
// in the same process (the tests do).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/answer_item.h"
#include "app/run_log.h"
#include "app/run_report.h"
#include "msgbase/message_base.h"
#include "support/charset.h"
#include "support/fido_address.h"
#include "support/text_file.h"

namespace tolkar {

// What the configuration reader learns besides the values: where the
// keywords that name files stood, and what is wrong with the configuration.
struct ConfigurationNotes {
  // The errno when the file could not be opened (nothing was read then).
  int OpenError = 0;
  // Warnings and errors, in the order of the lines they are about.
  std::vector<Diagnostic> Diagnostics;
  // An error that keeps the run from starting (exit 254) was found.
  bool Refused = false;
  // The last "@base", "@data" and "@log" lines (an empty file: none).
  SourceLine Base, Data, Log;
};

struct RunState {
  RunState() = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // Upper-cased addressee patterns of the "@to" lines, in file order.
  std::vector<std::string> ToList;
  // Upper-cased sender patterns of the "@twit" lines, in file order.
  std::vector<std::string> TwitList;
  // The template lines, in file order.
  std::vector<std::string> ReplyTemplate;
  // The messages the selection pass selected that have an MSGID, in the
  // order it found them.
  std::vector<SelectedMessage> Selected;

  std::string BaseSpec;      // "@base"
  std::string Subject;       // "@subj"
  std::string FromName;      // "@from", after the first comma
  FidoAddress FromAddress;   // "@from", before the first comma
  std::string DataFileName;  // "@data"
  // Whether the configuration had an "@data" line at all. Without one there
  // is no data file: the run goes on and every data token is deleted.
  bool HasDataFile = false;
  // "@netmail": the base is a netmail area. Only mail addressed to
  // FromAddress is selected, and replies are routed to their senders.
  bool Netmail = false;
  // "@origin": the text of the replies' origin line, when given.
  std::string OriginText;
  bool HasOrigin = false;
  // "@charset": the area's character set; nullptr without it (or with a
  // name that is not known), and then texts pass as they stand.
  const Charset* AreaCharset = nullptr;
  // "@log": the log file of the run, when given.
  std::string LogFileName;
  bool HasLog = false;
  // "@serials": the record of MSGID serials shared by all runs, when given
  // (otherwise the default one, DefaultSerialRecordFile).
  std::string SerialsFileName;
  bool HasSerialsFile = false;
  RunLog Log;

  // The configuration file as named on the command line, and where the
  // problem lines of the run go (run_report.h).
  std::string ConfigName;
  ReportForm Reports = ReportForm::kConsole;
  ConfigurationNotes Config;

  // The data file, open for reading from the driver's check to shutdown.
  TextFile DataFile;
  int32_t DataLineCount = 0;
  // Where lines 0, kDataLineStride, 2 * kDataLineStride, ... (counted from
  // 0) of the data file begin, noted while its lines are counted, so that a
  // draw reads at most kDataLineStride lines whatever the file's size.
  static constexpr int32_t kDataLineStride = 32;
  std::vector<int64_t> DataLineMarks;

  // The open base, from OpenBase to CloseBase.
  std::unique_ptr<MessageBase> Base;
  // The item being answered by ComposeReply.
  const AnswerItem* CurrentItem = nullptr;
  // Whether something of this run was not done or not written: a message
  // that could not be opened, a reply, a mark or the base's last write that
  // failed. The run then ends with exit code 1.
  bool AnswerFailed = false;
  // What the run did, for the end of the log.
  int32_t MessagesRead = 0;
  int32_t MessagesSkipped = 0;   // could not be opened
  int32_t MessagesSelected = 0;  // with an MSGID or without
  int32_t RepliesWritten = 0;
  // The number and MSGID (address and serial) of the reply written last.
  int32_t LastReplyNumber = 0;
  std::string LastReplyMsgId;
  int32_t MarkedAnsweredBefore = 0;
};

}  // namespace tolkar
