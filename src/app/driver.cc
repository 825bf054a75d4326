#include "app/driver.h"

#include <algorithm>
#include <optional>

#include "app/configuration.h"
#include "app/dry_run.h"
#include "app/durable_order.h"
#include "app/reply_composer.h"
#include "app/reply_serials.h"
#include "app/run_report.h"
#include "app/run_state.h"
#include "app/selection.h"
#include "msgbase/factory.h"
#include "support/date_time.h"
#include "support/durable_writes.h"
#include "support/file_hooks.h"
#include "support/no_write_hooks.h"
#include "support/runtime.h"
#include "support/text.h"
#include "support/version.h"

namespace tolkar {

namespace {

std::string Hex(int32_t v) { return HexLong(static_cast<uint32_t>(v)); }

struct CommandLine {
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool check = false;
  bool dry_run = false;
  std::vector<std::string> files;
};

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  for (const std::string& a : args) {
    if (a == kHelpOption || a == kHelpOptionLong) {
      c.help = true;
    } else if (a == kVersionOption || a == kVersionOptionLong) {
      c.version = true;
    } else if (a == kQuietOption || a == kQuietOptionLong) {
      c.quiet = true;
    } else if (a == kCheckOption) {
      c.check = true;
    } else if (a == kDryRunOption || a == kDryRunOptionLong) {
      c.dry_run = true;
    } else {
      c.files.push_back(a);
    }
  }
  return c;
}

// The console stays silent while it lives (the quiet mode); the state
// before is restored, so that runs in one process do not inherit it.
class ConsoleSilence {
 public:
  explicit ConsoleSilence(bool on) : on_(on) {
    if (on_) SilenceConsole(true);
  }
  ~ConsoleSilence() {
    if (on_) SilenceConsole(false);
  }
  ConsoleSilence(const ConsoleSilence&) = delete;
  ConsoleSilence& operator=(const ConsoleSilence&) = delete;

 private:
  bool on_;
};

// ---- the problem lines of the driver, one function each -------------------

// No configuration file was named. There is no configuration to name, so
// the quiet form is the usage line alone.
void ReportSyntax(bool quiet) {
  ConsoleWrite("Syntax: tolkar configfile\r\n");
  if (quiet) ErrorWrite("Syntax: tolkar [-q] [-n | --check] CONFIGFILE...\n");
}

void ReportUnopenedConfiguration(RunState& state) {
  ReportProblem(state,
                "Unable to open " + state.ConfigName + ", rc=#" + Hex(state.Config.OpenError),
                std::string());
}

void ReportUnopenedDataFile(RunState& state) {
  const std::string rc = Hex(state.DataFile.LastError());
  ReportProblem(state, "Unable to open " + state.DataFileName + ", rc=#" + rc,
                "unable to open the data file " + state.DataFileName + ", rc=#" + rc);
}

void ReportUnopenedBase(RunState& state) {
  const std::string rc = Hex(LastOpenStatus);
  ReportProblem(state, "Unable to open base " + state.BaseSpec + ", rc=#" + rc,
                "unable to open the base " + state.BaseSpec + ", rc=#" + rc);
}

void ReportUnwrittenBase(RunState& state, int32_t status) {
  const std::string rc = Hex(status);
  ReportProblem(state, "Unable to write base " + state.BaseSpec + ", rc=#" + rc + "\r\n",
                "unable to write the base " + state.BaseSpec + ", rc=#" + rc);
  state.AnswerFailed = true;
}

// What the base found amiss in its own records and worked around without
// writing anything (MessageBase::Notice), once, after the walk: the sysop
// should know, though the run goes on and its exit code does not change.
void ReportBaseNotice(RunState& state) {
  const std::string& notice = state.Base->Notice;
  if (notice.empty()) return;
  ReportProblem(state, "Notice on base " + state.BaseSpec + ": " + notice + "\r\n", "");
  state.Log.Write(RunLog::kWarning, "notice on the base " + state.BaseSpec + ": " + notice);
}

// Every file hook as it was; put back when it goes.
class SavedFileHooks {
 public:
  ~SavedFileHooks() {
    OpenFileHook = open_;
    LockFileHook = lock_;
    LinkFileHook = link_;
    RenameFileHook = rename_;
    EraseFileHook = erase_;
    MakeDirHook = make_dir_;
    SyncFileHook = sync_;
  }

 private:
  decltype(OpenFileHook) open_ = OpenFileHook;
  decltype(LockFileHook) lock_ = LockFileHook;
  decltype(LinkFileHook) link_ = LinkFileHook;
  decltype(RenameFileHook) rename_ = RenameFileHook;
  decltype(EraseFileHook) erase_ = EraseFileHook;
  decltype(MakeDirHook) make_dir_ = MakeDirHook;
  decltype(SyncFileHook) sync_ = SyncFileHook;
};

void ReportUnopenedLog(RunState& state, int error) {
  ReportDiagnostic(state, Diagnostic{state.Config.Log, Severity::kWarning,
                                     "unable to open the log file " + state.LogFileName + ", rc=#" +
                                         Hex(error) + ": the run goes on without it"});
}

// What a run as this user would have been refused, noted by the no-write
// hooks of the check.
bool ReportRefusals(RunState& state) {
  for (const NoWriteRefusal& r : NoWriteRefusals()) {
    ReportProblem(state,
                  "as this user a run cannot " + r.what + " " + r.name + ", rc=#" + Hex(r.error),
                  std::string());
  }
  const std::size_t more = NoWriteRefusalCount() - NoWriteRefusals().size();
  if (more > 0) {
    ReportProblem(state, "and " + LongToStr(static_cast<int32_t>(more)) + " more such file(s)",
                  std::string());
  }
  return NoWriteRefusalCount() == 0;
}

// ---- the pieces of a run ---------------------------------------------------

// Opens the data file and counts its lines; the file stays open. False when
// it cannot be opened (the failure line has been written then).
bool OpenDataFile(RunState& state) {
  state.DataLineCount = 0;
  if (!state.HasDataFile) return true;  // no "@data": no data file at all
  if (!state.DataFile.Open(state.DataFileName)) {
    ReportUnopenedDataFile(state);
    return false;
  }
  CountDataLines(state);
  return true;
}

// Opens the log file of "@log"; false with the errno when it cannot be
// opened (the run goes on without it).
bool OpenLog(RunState& state, int& error) {
  error = 0;
  return !state.HasLog || state.Log.Open(state.LogFileName, error);
}

// Closes the base, which writes what it keeps until then, and reports a
// failed write.
void CloseRunBase(RunState& state) {
  state.Base->Status = 0;
  state.Base->Close();
  if (state.Base->Status != 0) ReportUnwrittenBase(state, state.Base->Status);
  DisposeBase(state.Base);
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

// Reads the configuration and says what is wrong with it. False when the
// file cannot be opened (reported then).
bool ReadAndReport(RunState& state) {
  if (!ReadConfiguration(state.ConfigName, state)) {
    ReportUnopenedConfiguration(state);
    return false;
  }
  return true;
}

void ReportDiagnostics(RunState& state) {
  for (const Diagnostic& d : state.Config.Diagnostics) ReportDiagnostic(state, d);
}

struct RunEnd {
  int code = kExitOk;
  bool reached_end = false;  // false for the early exits, which end at their line
};

// One run on one configuration file; in a dry run nothing reaches any file
// once the log is open.
RunEnd RunOne(const std::string& config, ReportForm reports, bool dry_run) {
  // The barriers of this run make durable what this run writes.
  ForgetWrites();
  std::optional<SavedFileHooks> hooks_before;
  RunState state;
  state.ConfigName = config;
  state.Reports = reports;
  state.DryRun = dry_run;
  if (!ReadAndReport(state)) return {kExitNoConfiguration, false};
  int log_error = 0;
  const bool log_opened = OpenLog(state, log_error);
  state.Log.Write(RunLog::kRunStartOrEnd, std::string(dry_run ? "start of a dry run" : "start") +
                                              ", configuration " + config + ", base " +
                                              state.BaseSpec);
  if (dry_run) {
    // The log keeps its real file and only the end of the run; nothing
    // else reaches any file. The hooks are put back when the run ends.
    hooks_before.emplace();
    InstallNoWriteFileHooks();
    state.Log.KeepRunLinesOnly();
    ConsoleWrite(kDryRunLine);
  }
  ReportDiagnostics(state);
  if (!log_opened) ReportUnopenedLog(state, log_error);
  if (state.Config.Refused) {
    state.Log.Write(RunLog::kRunStartOrEnd, "end, the configuration is refused");
    return {kExitNoConfiguration, false};
  }
  if (!OpenDataFile(state)) return {kExitNoDataFile, false};
  if (!OpenBase(state.Base, state.BaseSpec)) {
    ReportUnopenedBase(state);
    return {kExitNoBase, false};
  }
  // The area's kind decides what the control-line work writes: INTL, FMPT
  // and TOPT lines only in a netmail area.
  state.Base->SetMailType(state.Netmail ? 0 : 1);

  SelectMessages(state);
  ReportBaseNotice(state);
  if (dry_run) {
    ReportDryRun(state);
    CloseRunBase(state);
    state.DataFile.Close();
    state.Log.Write(RunLog::kRunStartOrEnd, "end of a dry run, " + LongToStr(state.MessagesRead) +
                                                " message(s) read, nothing written");
    return {state.AnswerFailed ? kExitNotAllAnswered : kExitOk, true};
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

  state.CurrentItem = nullptr;
  CloseRunBase(state);
  MakeRunDurable(state);
  state.DataFile.Close();
  LogEnd(state);
  state.Selected.clear();
  state.ReplyTemplate.clear();
  state.TwitList.clear();
  state.ToList.clear();
  return {state.AnswerFailed ? kExitNotAllAnswered : kExitOk, true};
}

// ---- the check -------------------------------------------------------------

// A line of what the check found, on standard output.
void CheckSays(const RunState& state, const std::string& text) {
  ConsoleWrite(state.ConfigName + ": " + text + "\n");
}

// Stores a reply-like message the way a run would, to learn whether the
// base takes one (the hooks keep it from reaching the files).
bool ProbeReply(RunState& state) {
  MessageBase& base = *state.Base;
  base.StartNewMessage();
  base.SetFrom(state.FromName);
  base.SetTo(state.FromName);
  base.SetSubject(state.Subject);
  base.SetOrigAddress(state.FromAddress, true);
  base.SetDestAddress(FidoAddress());
  MsgDateTime now;
  GetNow(now);
  base.SetDateWritten(now);
  base.SetAttribute(AttrLocal, true);
  base.WriteLine("--- " TOLKAR_PRODUCT);
  const bool written = base.WriteMessage();
  if (!written) ReportUnwrittenMessage(state, base.CurrentNumber(), std::string());
  base.CloseMessage();
  return written;
}

// Opens the base for reading, reads every message, stores a reply that
// reaches no file and closes it again. Whether a run could work there.
bool CheckBase(RunState& state) {
  ClearNoWriteRefusals();
  if (!OpenBase(state.Base, state.BaseSpec)) {
    ReportUnopenedBase(state);
    return false;
  }
  state.Base->SetMailType(state.Netmail ? 0 : 1);
  MessageBase& base = *state.Base;
  int32_t read = 0;
  int32_t unopened = 0;
  for (base.SeekFrom(1); base.SeekFound(); base.SeekNext()) {
    if (base.OpenMessage()) {
      ++read;
      base.CloseMessage();
    } else {
      ReportUnopenedMessage(state, base.CurrentNumber());
      ++unopened;
    }
  }
  CheckSays(state, "base " + state.BaseSpec + ", " + LongToStr(read + unopened) + " message(s)" +
                       (unopened > 0 ? ", " + LongToStr(unopened) + " of them cannot be opened"
                                     : std::string()));
  ReportBaseNotice(state);
  bool usable = ProbeReply(state);
  state.Base->Status = 0;
  state.Base->Close();
  if (state.Base->Status != 0) {
    ReportUnwrittenBase(state, state.Base->Status);
    usable = false;
  }
  DisposeBase(state.Base);
  return ReportRefusals(state) && usable;
}

void CheckLog(RunState& state) {
  if (!state.HasLog) return;
  ClearNoWriteRefusals();
  int error = 0;
  if (!OpenLog(state, error)) {
    ReportUnopenedLog(state, error);
    return;
  }
  state.Log.Close();
  if (NoWriteRefusalCount() > 0) {
    const NoWriteRefusal& r = NoWriteRefusals().front();
    ReportDiagnostic(state,
                     Diagnostic{state.Config.Log, Severity::kWarning,
                                "as this user a run cannot " + r.what + " " + r.name + ", rc=#" +
                                    Hex(r.error) + ": it would go on without its log"});
    return;
  }
  CheckSays(state, "log file " + state.LogFileName);
}

int CheckOne(const std::string& config) {
  RunState state;
  state.ConfigName = config;
  state.Reports = ReportForm::kNamedLines;
  if (!ReadAndReport(state)) return kExitNoConfiguration;
  ReportDiagnostics(state);
  bool usable = !state.Config.Refused;
  CheckLog(state);
  if (!state.HasDataFile) {
    CheckSays(state, "no data file: every @rnd is deleted");
  } else if (OpenDataFile(state)) {
    CheckSays(state, "data file " + state.DataFileName + ", " + LongToStr(state.DataLineCount) +
                         " line(s)");
    state.DataFile.Close();
  } else {
    usable = false;
  }
  if (!CheckBase(state)) usable = false;
  CheckSays(state, "replies from \"" + state.FromName + "\" at " +
                       FormatAddress4D(state.FromAddress) + ", subject \"" + state.Subject +
                       "\", " + LongToStr(static_cast<int32_t>(state.ReplyTemplate.size())) +
                       " template line(s)");
  if (usable) {
    CheckSays(state, "usable");
    return kExitOk;
  }
  ReportProblem(state, "not usable", std::string());
  return kExitNoConfiguration;
}

int Rank(int code) {
  switch (code) {
    case kExitSyntax:
      return 5;
    case kExitNoConfiguration:
      return 4;
    case kExitNoBase:
      return 3;
    case kExitNoDataFile:
      return 2;
    case kExitOk:
      return 0;
    default:
      return 1;
  }
}

}  // namespace

int WorseExit(int a, int b) { return Rank(b) > Rank(a) ? b : a; }

int RunTolkar(const std::vector<std::string>& args) { return RunTolkar(args, RunOptions()); }

int RunTolkar(const std::vector<std::string>& args, const RunOptions& options) {
  const CommandLine command = ParseCommandLine(args);
  if (command.help) {
    ConsoleWrite(kUsageText);
    return kExitOk;
  }
  if (command.version) {
    ConsoleWrite(kVersionText);
    return kExitOk;
  }
  const ConsoleSilence silence(command.quiet);
  if (!command.check) ConsoleWrite(TOLKAR_PRODUCT " - FidoNet auto-answerer\r\n");
  if (command.files.empty()) {
    ReportSyntax(command.quiet);
    return kExitSyntax;
  }
  if (options.install_file_hooks) {
    if (command.check) {
      InstallNoWriteFileHooks();
    } else {
      InstallFileHooks();
    }
  }
  if (options.random_seed) {
    SeedRandom(*options.random_seed);
  } else {
    SeedRandomFromTime();
  }

  const bool several = command.files.size() > 1;
  const ReportForm reports = command.quiet ? ReportForm::kNamedLines : ReportForm::kConsole;
  int worst = kExitOk;
  bool reached_end = true;
  for (const std::string& config : command.files) {
    if (command.check) {
      worst = WorseExit(worst, CheckOne(config));
      continue;
    }
    if (several) ConsoleWrite("Configuration " + config + "\r\n");
    const RunEnd end = RunOne(config, reports, command.dry_run);
    worst = WorseExit(worst, end.code);
    reached_end = end.reached_end;
    // The failure line of an early exit has no line end; what follows it
    // starts on a line of its own.
    if (several && !end.reached_end) ConsoleWrite("\r\n");
  }
  // One run ends as it always did: at its failure line when it ended early.
  if (!command.check && (several || reached_end)) ConsoleWrite("\r\nhave a nice elk...");
  return worst;
}

}  // namespace tolkar
