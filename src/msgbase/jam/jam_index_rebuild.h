#pragma once

// Removing the deleted entries (HdrOffset 0xFFFFFFFF) from a .JDX file in
// place, streamed in blocks, so that an index of any size is put right with
// the memory of one block.
//
// A first pass reads every whole record (a cut record at the end is not
// one) and counts the live ones. When a seek or read of it fails, nothing
// is written: the file stays as it is, still failed, and every whole record
// counts as an entry.
//
// A second pass starts at the first deleted entry, reads block after block
// and writes the live records of each back behind those kept before, so
// that the write cursor never passes the read cursor and no record is
// overwritten before it was read. Then the file is cut behind the last live
// record (a file without deleted entries is only cut where it ends in a cut
// record, and otherwise not written at all). A write that fails ends the
// work, leaving the file failed. A read that fails in the second pass
// leaves every live entry once before the read cursor and the records from
// there on as they were; the stretch between the two cursors is then
// overwritten with deleted entries, so that the file holds each live entry
// exactly once, and every whole record counts as an entry.

#include <cstdint>

#include "support/file_object.h"

namespace tolkar {

// Rebuilds the index `jdx` of `size` bytes (its real size, >= 0) and
// returns the number of entries it holds afterwards: the new ActiveMsgs.
int32_t RebuildJamIndex(FileObject& jdx, int32_t size);

}  // namespace tolkar
