#include "app/driver.h"

#include <optional>

#include "app/configuration.h"
#include "app/dry_run.h"
#include "app/durable_order.h"
#include "app/reply_composer.h"
#include "app/reply_serials.h"
#include "app/run_reports.h"
#include "app/run_state.h"
#include "app/selection.h"
#include "msgbase/factory.h"
#include "support/durable_writes.h"
#include "support/file_hooks.h"
#include "support/no_write_hooks.h"
#include "support/runtime.h"
#include "support/text.h"
#include "support/version.h"

namespace tolkar {

namespace {

// Opens the data file and counts its lines; the file stays open. False when
// it cannot be opened (the failure line has been written then).
bool OpenDataFile(RunState& state) {
  state.DataLineCount = 0;
  if (!state.HasDataFile) return true;  // no "@data": no data file at all
  if (!state.DataFile.Open(state.DataFileName)) {
    const std::string rc = HexLong(static_cast<uint32_t>(state.DataFile.LastError()));
    ConsoleWrite("Unable to open " + state.DataFileName + ", rc=#" + rc);
    state.Log.Write(RunLog::kFailure, "unable to open the data file " + state.DataFileName +
                                          ", rc=#" + rc);
    return false;
  }
  CountDataLines(state);
  return true;
}

// Opens the log file of "@log"; one that cannot be opened is reported on
// standard error and the run goes on without it.
void OpenLog(RunState& state) {
  if (!state.HasLog) return;
  int error = 0;
  if (!state.Log.Open(state.LogFileName, error)) {
    ErrorWrite("Warning: unable to open the log file " + state.LogFileName + ", rc=#" +
               HexLong(static_cast<uint32_t>(error)) + "\r\n");
  }
}

void LogEnd(RunState& state) {
  const int32_t not_answered = CountToAnswer(state) - state.RepliesWritten;
  state.Log.Write(RunLog::kRunStartOrEnd,
                  "end, " + LongToStr(state.MessagesRead) + " message(s) read, " +
                      LongToStr(state.MessagesSelected) + " selected, " +
                      LongToStr(state.RepliesWritten) + " answered, " +
                      LongToStr(state.MarkedAnsweredBefore) + " marked as answered before, " +
                      LongToStr(not_answered) + " not answered, " +
                      LongToStr(state.MessagesSkipped) + " could not be opened");
}

// Closes the base and the data file, logs the end, prints the farewell
// line, and gives the run's exit code.
int FinishRun(RunState& state) {
  state.CurrentItem = nullptr;
  CloseBaseDurably(state);
  if (state.DryRun) {
    state.Log.Write(RunLog::kRunStartOrEnd,
                    "end of a dry run, " + LongToStr(state.MessagesRead) +
                        " message(s) read, nothing written");
  } else {
    LogEnd(state);
  }
  state.Selected.clear();
  state.Listed.clear();
  state.ReplyTemplate.clear();
  state.TwitList.clear();
  state.ToList.clear();
  state.DataFile.Close();
  ConsoleWrite("\r\nhave a nice elk...");
  const bool all_done = !state.AnswerFailed && !state.WriteFailed && state.MessagesSkipped == 0;
  return all_done ? kExitOk : kExitNotAllAnswered;
}

}  // namespace

int RunTolkar(const std::vector<std::string>& args) { return RunTolkar(args, RunOptions()); }

int RunTolkar(const std::vector<std::string>& args, const RunOptions& options) {
  const std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (first == kHelpOption || first == kHelpOptionLong) {
    ConsoleWrite(kUsageText);
    return kExitOk;
  }
  if (first == kVersionOption || first == kVersionOptionLong) {
    ConsoleWrite(kVersionText);
    return kExitOk;
  }
  ConsoleWrite(TOLKAR_PRODUCT " - FidoNet auto-answerer\r\n");
  const bool dry_run = first == kDryRunOption || first == kDryRunOptionLong;
  const std::size_t config_arg = dry_run ? 1 : 0;
  if (args.size() <= config_arg) {
    ConsoleWrite("Syntax: tolkar configfile\r\n");
    return kExitSyntax;
  }
  const std::string& config = args[config_arg];
  if (options.install_file_hooks) InstallFileHooks();
  // The barriers of this run make durable what this run writes.
  ForgetWrites();
  if (options.random_seed) {
    SeedRandom(*options.random_seed);
  } else {
    SeedRandomFromTime();
  }

  // In a dry run nothing reaches any file from the opening of the data file
  // on; the hooks are put back when the run ends.
  std::optional<NoWriteFileHooks> no_writes;
  RunState state;
  state.DryRun = dry_run;
  if (!ReadConfiguration(config, state)) return kExitNoConfiguration;
  OpenLog(state);
  state.Log.Write(RunLog::kRunStartOrEnd, std::string(dry_run ? "start of a dry run" : "start") +
                                              ", configuration " + config + ", base " +
                                              state.BaseSpec);
  if (dry_run) {
    // From here on nothing reaches any file (the log has its file already),
    // and the log keeps only the end of the run.
    no_writes.emplace();
    state.Log.KeepRunLinesOnly();
    ConsoleWrite(kDryRunLine);
  }
  if (!OpenDataFile(state)) return kExitNoDataFile;
  if (!OpenBase(state.Base, state.BaseSpec)) {
    const std::string rc = HexLong(static_cast<uint32_t>(LastOpenStatus));
    ConsoleWrite("Unable to open base " + state.BaseSpec + ", rc=#" + rc);
    state.Log.Write(RunLog::kFailure, "unable to open the base " + state.BaseSpec + ", rc=#" + rc);
    return kExitNoBase;
  }
  // The area's kind decides what the control-line work writes: INTL, FMPT
  // and TOPT lines only in a netmail area.
  state.Base->SetMailType(state.Netmail ? 0 : 1);

  SelectMessages(state);
  if (dry_run) {
    ReportDryRun(state);
    return FinishRun(state);
  }
  MarkAnsweredBefore(state);
  if (state.MessagesWaiting > 0) ReportWaiting(state);
  if (CountToAnswer(state) == 0) {
    ConsoleWrite("There is no messages to answer on.\r\n");
  } else {
    // The replies' MSGID serials, reserved at once in the record all runs share.
    const ReplySerials serials(state, CountToAnswer(state));
    AnswerAll(state);
  }

  return FinishRun(state);
}

}  // namespace tolkar
