#include "app/driver.h"

#include "app/configuration.h"
#include "app/reply_composer.h"
#include "app/run_state.h"
#include "app/selection.h"
#include "msgbase/factory.h"
#include "support/file_hooks.h"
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
    ConsoleWrite("Unable to open " + state.DataFileName + ", rc=#" +
                 HexLong(static_cast<uint32_t>(state.DataFile.LastError())));
    return false;
  }
  CountDataLines(state);
  return true;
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
  if (args.empty()) {
    ConsoleWrite("Syntax: tolkar configfile\r\n");
    return kExitSyntax;
  }
  if (options.install_file_hooks) InstallFileHooks();
  if (options.random_seed) {
    SeedRandom(*options.random_seed);
  } else {
    SeedRandomFromTime();
  }

  RunState state;
  if (!ReadConfiguration(args[0], state)) return kExitNoConfiguration;
  if (!OpenDataFile(state)) return kExitNoDataFile;
  if (!OpenBase(state.Base, state.BaseSpec)) {
    ConsoleWrite("Unable to open base " + state.BaseSpec + ", rc=#" +
                 HexLong(static_cast<uint32_t>(LastOpenStatus)));
    return kExitNoBase;
  }

  SelectMessages(state);
  MarkAnsweredBefore(state);
  if (CountToAnswer(state) == 0) {
    ConsoleWrite("There is no messages to answer on.\r\n");
  } else {
    AnswerAll(state);
  }

  state.CurrentItem = nullptr;
  state.Selected.clear();
  state.ReplyTemplate.clear();
  state.TwitList.clear();
  state.ToList.clear();
  CloseBase(state.Base);
  state.DataFile.Close();
  ConsoleWrite("\r\nhave a nice elk...");
  return state.AnswerFailed ? kExitNotAllAnswered : kExitOk;
}

}  // namespace tolkar
