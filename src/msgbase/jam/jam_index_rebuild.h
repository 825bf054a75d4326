#pragma once

// Making the index of a JAM base anew from its message headers, for a base
// whose .JDX file is missing or cannot be read. Nothing else rebuilds an
// index: one that can be read is used as it stands, whatever it holds.
//
// The .JHR file is walked from the end of the base header: a message header
// is taken where its signature stands, its SubfieldLen fits in the file and
// its subfields, one after the other, end exactly at SubfieldLen; the walk
// then goes on behind it. Anywhere else (a cut header, bytes that are no
// header) the walk looks for the next signature. So headers are found
// however the file was written, a cut header in the middle included.
//
// Each header found goes to the index position its MessageNumber gives
// (MessageNumber - BaseMsgNum, in unsigned 32-bit arithmetic), so that
// every message keeps its number: a header flagged MSG_DELETED gives a
// deleted entry (0xFFFFFFFF in both fields) at its position, and positions
// no header names are deleted entries too. Where several headers carry one
// number (a copy stored later, an old copy left behind), the last of them
// in the file is taken, deleted or not: that is the one written last. The
// index is never longer than 1/8 of the .JHR file (a position beyond that
// is left out and counted), so its memory never exceeds what the file
// holds. Reading is done in pieces of 1 MiB.

#include <cstdint>
#include <vector>

#include "msgbase/jam/jam_records.h"
#include "support/file_object.h"

namespace tolkar {

struct JamRebuiltIndex {
  std::vector<JamIndexRecord> records;  // entry k is message BaseMsgNum + k
  int32_t headers = 0;                  // message headers found
  int32_t live = 0;                     // entries that are not deleted
  int32_t left_out = 0;                 // headers whose position was too far out
};

// Walks `jhr` (its real size `jhr_size`) and fills `out`. False when a read
// of the file fails; `out` is then not to be used.
bool RebuildJamIndexFromHeaders(FileObject& jhr, int32_t jhr_size, int32_t base_msg_num,
                                JamRebuiltIndex& out);

}  // namespace tolkar
