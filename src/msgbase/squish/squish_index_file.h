#pragma once

// The index file of a Squish base (.SQI): 12-byte records (frame offset,
// unique number, name hash), read in large pieces so that walking the base
// costs one read for thousands of records rather than a seek and a read for
// each.
//
// The file's size is asked of the file once and then kept here: every write
// and truncation of the index goes through this object, and the base is
// locked while it is open, so nothing else changes the file. A write that
// fails leaves the size unknown, and the next use asks the file again.
//
// Reads of single records are served from two windows of the file's bytes:
//  - the walk window, for navigation: a read just past its end reads the
//    next 64 KiB, a read elsewhere only the 4 KiB block around it;
//  - the probe window, for lookups that jump about the file (by unique
//    number, by frame offset): 4 KiB blocks.
// Both hold the bytes as they are on disk: a write that succeeds is copied
// into the windows it overlaps, one that fails empties them.
//
// Every operation first clears a failure left on the file, so a failed read
// or write affects only the operation that met it.
//
// The records in use are those from the start up to the last one that is
// not blank (squish_records.h); behind them the file may hold blank records
// that other programs left. The owner tells how many are in use
// (SetRecordsInUse, all whole records until it does); a record written just
// behind them, over a blank or at the end of the file, is in use from then
// on.
//
// The unique numbers usually rise in index order (a base filled by
// appending): while the owner says so (SetNumbersRise) and the writes keep
// it so, a search by number is a search over the positions in use, not a
// scan.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "msgbase/squish/squish_records.h"
#include "support/file_object.h"

namespace tolkar {

class SquishIndexFile {
 public:
  // Bytes of one probe block: a whole number of records.
  static constexpr uint32_t kProbeBlock = 341 * kSquishIndexRecordSize;
  // Bytes read at a time by a walk and by Scan: a whole number of records.
  static constexpr uint32_t kWalkBlock = 5461 * kSquishIndexRecordSize;

  enum class Access { kWalk, kProbe };

  SquishIndexFile();
  ~SquishIndexFile();
  SquishIndexFile(const SquishIndexFile&) = delete;
  SquishIndexFile& operator=(const SquishIndexFile&) = delete;

  // Takes the opened file; its size is not known yet. The numbers are not
  // taken to rise until SetNumbersRise says so.
  void Attach(std::unique_ptr<FileObject> file);
  // Closes the file.
  void Release();
  FileObject* file() const { return file_.get(); }

  // The size of the file in bytes; 0 without a file or when it cannot be
  // learnt.
  int32_t Size();

  // The record of 12 bytes at byte offset pos. False when it does not lie
  // wholly in the file or cannot be read.
  bool Read(int32_t pos, IndexRecord& record, Access access);
  // `n` bytes (at most kProbeBlock) at byte offset pos through the probe
  // window; none when they do not lie in the file or cannot be read. The
  // pointer is good until the next operation on this object.
  const uint8_t* Probe(int64_t pos, uint32_t n);
  // Writes one record at pos (a seek and one write). False when it failed.
  bool Write(int32_t pos, const IndexRecord& record);
  // Removes the 12 bytes at pos (a whole record lies there): the bytes
  // behind them move down, block by block, and the file is cut 12 bytes
  // shorter. False when a read or write failed; the bytes may then be
  // partly moved, as with any failed write.
  bool Remove(int32_t pos);

  // How many records from the start are in use; the next new record goes
  // at RecordsInUse() * 12.
  void SetRecordsInUse(uint32_t records);
  uint32_t RecordsInUse();

  // Calls visit(record, number) for every whole record in file order, read
  // in kWalkBlock pieces outside the windows. False when a read failed
  // (the records before it have been visited).
  template <typename Visit>
  bool Scan(Visit&& visit);

  // Tells that the unique numbers of the records in use, taken as signed
  // numbers, rise strictly in index order, the last being `last`. Writes
  // keep the mark only while they keep the order: a record put just behind
  // those in use with a higher number, or a record rewritten with its own
  // number.
  void SetNumbersRise(bool rise, uint32_t last);

  // The first record (and its byte offset) whose unique number, taken as
  // a signed number, is n or above (at_least) or equal to n. While the
  // numbers rise this is an exponential search over the probe window
  // among the records in use; otherwise every record is read from the
  // start. False when there is none or a read failed.
  bool Search(int32_t n, bool at_least, IndexRecord& record, int32_t& pos);

 private:
  struct Window {
    int64_t start = 0;
    uint32_t length = 0;
    std::vector<uint8_t> bytes;
    bool Holds(int64_t pos, uint32_t n) const {
      return length > 0 && pos >= start && pos + n <= start + length;
    }
    void Patch(int64_t pos, const uint8_t* data, uint32_t n);
  };

  void ClearError();
  // Reads [start, start + length) of the file into the window.
  bool Fill(Window& window, int64_t start, uint32_t length);
  const uint8_t* Fetch(Window& window, int64_t pos, uint32_t n, bool sequential_reads);
  bool ReadRaw(int64_t pos, uint8_t* out, uint32_t n);
  // The number of the record at index `i` of the file, through the probe
  // window.
  bool NumberAt(int64_t i, int32_t& number);
  void Forget();

  std::unique_ptr<FileObject> file_;
  int64_t size_ = -1;  // -1: not known
  Window walk_;
  Window probe_;
  bool numbers_rise_ = false;
  uint32_t last_number_ = 0;
  int64_t in_use_ = -1;  // -1: every whole record
  std::vector<uint8_t> scan_block_;
};

template <typename Visit>
bool SquishIndexFile::Scan(Visit&& visit) {
  const int64_t records = Size() / static_cast<int64_t>(kSquishIndexRecordSize);
  if (records == 0) return true;
  scan_block_.resize(kWalkBlock);
  uint32_t number = 0;
  for (int64_t first = 0; first < records;) {
    const int64_t in_block =
        std::min<int64_t>(records - first, kWalkBlock / kSquishIndexRecordSize);
    const uint32_t bytes = static_cast<uint32_t>(in_block) * kSquishIndexRecordSize;
    if (!ReadRaw(first * static_cast<int64_t>(kSquishIndexRecordSize), scan_block_.data(), bytes)) {
      return false;
    }
    for (uint32_t at = 0; at < bytes; at += kSquishIndexRecordSize) {
      visit(IndexRecord::Decode(scan_block_.data() + at), number++);
    }
    first += in_block;
  }
  return true;
}

}  // namespace tolkar
