/*
 * Turns the verdicts that the selection pass left in the run state into console lines and totals.
 * ReportDryRun walks the listed messages in order and hands each to Print, which picks the
 * wording, and for a selected message looks further into its entry in state.Selected. Nothing here
 * opens or marks a message, so the selection must be finished first.
 */
#include "app/dry_run.h"

#include "app/run_report.h"
#include "app/selection.h"
#include "support/runtime.h"
#include "support/text.h"

namespace tolkar {

namespace {

std::string Hex(int32_t v) { return HexLong(static_cast<uint32_t>(v)); }

// Totals for the closing line; each listed message adds one to exactly one of them.
struct Counts {
  int32_t answer = 0, mark = 0, wait = 0, skip = 0;
};

// An empty reason drops the colon too. after_names stands before the colon, as in: to "B" for a
// later run: beyond @maxreplies 5.
void Line(const ListedMessage& m, const char* would, const std::string& reason,
          const char* after_names = "") {
  ConsoleWrite("> would " + std::string(would) + " message " + Hex(m.Number) + " from \"" +
               m.From + "\" to \"" + m.To + "\"" + after_names +
               (reason.empty() ? std::string() : ": " + reason) + "\r\n");
}

void Print(RunState& state, const ListedMessage& m, Counts& n) {
  switch (m.What) {
    case Verdict::kUnreadable:
      // This line comes from the shared report function instead of Line, yet the message still
      // counts as skipped.
      ReportUnopenedMessage(state, m.Number, m.Status);
      ++n.skip;
      return;
    case Verdict::kMarked:
      Line(m, "skip", "marked as answered already");
      ++n.skip;
      return;
    case Verdict::kExcludedSender:
      Line(m, "skip", "its sender is excluded by @twit");
      ++n.skip;
      return;
    case Verdict::kOwnMessage:
      Line(m, "skip", "written by this robot");
      ++n.skip;
      return;
    case Verdict::kTooOld:
      Line(m, "skip",
           "written more than " + LongToStr(state.MaxAgeDays) +
               " day(s) ago, or its date cannot be read (@maxage)");
      ++n.skip;
      return;
    case Verdict::kReplyToRobot:
      Line(m, "mark", "a reply to this robot, never answered");
      ++n.mark;
      return;
    case Verdict::kNoMsgId:
      Line(m, "mark", "it has no MSGID, so no reply can refer to it");
      ++n.mark;
      return;
    case Verdict::kSelected:
      break;
  }
  // Only kSelected gets here, so m.Selected must be a valid index into state.Selected; it is not a
  // message number.
  const SelectedMessage& s = state.Selected[static_cast<std::size_t>(m.Selected)];
  if (s.Answered) {
    Line(m, "mark", "this robot's reply to it is in the base already");
    ++n.mark;
  } else if (s.Waiting) {
    // Tested before SameAs because MarkReplied passes over a waiting copy: a message with both set
    // is left, not marked.
    Line(m, "leave", "beyond @maxreplies " + LongToStr(state.MaxReplies), " for a later run");
    ++n.wait;
  } else if (s.SameAs >= 0) {
    Line(m, "mark",
         "the same MSGID as message " + Hex(state.Selected[s.SameAs].Number) +
             ", which is answered");
    ++n.mark;
  } else {
    // What remains is exactly what NeedsReply accepts, so this count matches the replies a run
    // would attempt.
    Line(m, "answer", std::string());
    ++n.answer;
  }
}

}  // namespace

void ReportDryRun(RunState& state) {
  Counts n;
  for (const ListedMessage& m : state.Listed) Print(state, m, n);
  ConsoleWrite("Dry run: " + LongToStr(n.answer) + " to answer, " + LongToStr(n.mark) +
               " to mark, " + LongToStr(n.wait) + " left for a later run, " + LongToStr(n.skip) +
               " skipped, " + LongToStr(state.MessagesNotForUs) +
               " not addressed to the configured names; nothing was written.\r\n");
}

}  // namespace tolkar
