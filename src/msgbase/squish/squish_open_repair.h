#pragma once

// What a Squish base's Open may change, and when: only what an interrupted
// run of this program left, and only where the files show that it is that.
// Everything else Open finds (counts that disagree with the index, blank or
// damaged index records, a cut file, chains that do not add up) is read as
// it stands and worked around in memory by the base; nothing of it is
// written.
//
// A run of this program stores a new message in this order: the frame,
// whole; the old tail's link to it; its index record; the base header. A
// run stopped in between leaves, and only this repair puts right:
//  - a successor of last_frame that links back to it and has its index
//    record: a stored message whose header update is missing. It becomes
//    last_frame; end_frame comes to its end when it lies behind; num_msg and
//    high_msg come to count the records up to the last one in use, and uid
//    goes past its unique number;
//  - a successor of last_frame that links back to it, links on to nothing
//    and has no index record: read by nobody, it is unlinked (the tail's
//    next_frame becomes 0);
//  - behind end_frame, where no index record and neither chain names
//    anything and no frame that is named reaches, a frame linked back to
//    last_frame that runs to the end of the data file, or fewer bytes than
//    a frame header: the part of a frame the run was writing. The data file
//    is cut back to end_frame.
// A neighbour that does not read as a frame of the message chain, an index
// that could not be read whole, or a frame that does not fit the file ends
// the repair where it is. Every offset and length is checked against the
// real size of the data file before use.

#include <cstdint>

#include "msgbase/squish/squish_data_file.h"
#include "msgbase/squish/squish_frame_set.h"
#include "msgbase/squish/squish_records.h"

namespace tolkar {

// What the index holds, learnt in one pass over it when the base is opened.
struct SquishIndexSurvey {
  bool read = false;     // every record could be read
  uint32_t records = 0;  // whole records in the file
  uint32_t live = 0;     // records that are not blank
  uint32_t in_use = 0;   // records up to the last one that is not blank
  // The highest unique number a record holds among those that can be
  // message numbers (1 to 2^31 - 1); 0 when there is none.
  uint32_t highest = 0;
};

struct SquishRepairResult {
  uint32_t adopted = 0;       // stored messages that became the tail
  bool unlinked = false;      // the tail's link to a frame without record went
  bool cut = false;           // the data file was cut back to end_frame
  bool write_failed = false;  // a write of the repair failed (nothing else was changed after it)

  // Whether the base header in memory was changed and is to be written.
  bool HeaderChanged() const { return adopted > 0 || cut; }
};

// Puts right what an interrupted store of this program left (see above):
// the frame header of the tail and the data file's length are written here,
// the base header only in `header`, which the caller writes when
// HeaderChanged. `frames` must hold the offsets the index named at open.
SquishRepairResult RepairInterruptedStore(SquishDataFile& data, SquishFrameSet& frames,
                                          const SquishIndexSurvey& survey,
                                          SquishBaseHeader& header);

}  // namespace tolkar
