#include "msgbase/jam/jam_index_rebuild.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "msgbase/jam/jam_records.h"

namespace tolkar {

namespace {

// Records taken with one read.
constexpr uint32_t kBlockRecords = 8192;
constexpr uint32_t kBlockBytes = kBlockRecords * kJamIndexRecordSize;

bool Live(const uint8_t* record) {
  JamIndexRecord rec;
  rec.Decode(record);
  return rec.HdrOffset != kJamDeletedOffset;
}

// Overwrites [from, to) with deleted entries.
void MarkDeleted(FileObject& jdx, std::vector<uint8_t>& block, int64_t from, int64_t to) {
  JamIndexRecord deleted;
  deleted.UserCRC = kJamNoCrc;
  deleted.HdrOffset = kJamDeletedOffset;
  for (uint32_t o = 0; o < kBlockBytes; o += kJamIndexRecordSize) deleted.Encode(block.data() + o);
  for (int64_t pos = from; pos < to && jdx.Status == 0; pos += kBlockBytes) {
    jdx.Seek(static_cast<int32_t>(pos));
    jdx.Write(block.data(), static_cast<uint32_t>(std::min<int64_t>(kBlockBytes, to - pos)));
  }
}

}  // namespace

int32_t RebuildJamIndex(FileObject& jdx, int32_t size) {
  const auto records = static_cast<int32_t>(static_cast<uint32_t>(size) / kJamIndexRecordSize);
  const int64_t whole = static_cast<int64_t>(records) * kJamIndexRecordSize;
  std::vector<uint8_t> block(kBlockBytes);

  // First pass: count, and find the first deleted entry.
  int32_t live = 0;
  int64_t first_deleted = -1;
  jdx.Seek(0);
  if (jdx.Status != 0) return records;
  for (int64_t pos = 0; pos < whole; pos += kBlockBytes) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(kBlockBytes, whole - pos));
    jdx.Read(block.data(), n);
    // Nothing trustworthy to rebuild from: the file stays as it is.
    if (jdx.Status != 0) return records;
    for (uint32_t o = 0; o < n; o += kJamIndexRecordSize) {
      if (Live(block.data() + o)) {
        ++live;
      } else if (first_deleted < 0) {
        first_deleted = pos + o;
      }
    }
  }

  // Second pass: the live records behind the first deleted one move down.
  int64_t write = first_deleted < 0 ? whole : first_deleted;
  for (int64_t read = write; read < whole;) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(kBlockBytes, whole - read));
    jdx.Seek(static_cast<int32_t>(read));
    if (jdx.Status == 0) jdx.Read(block.data(), n);
    if (jdx.Status != 0) {
      jdx.ClearError();
      MarkDeleted(jdx, block, write, read);
      jdx.Flush();
      return records;
    }
    uint32_t kept = 0;
    for (uint32_t o = 0; o < n; o += kJamIndexRecordSize) {
      if (!Live(block.data() + o)) continue;
      if (kept != o) std::memmove(block.data() + kept, block.data() + o, kJamIndexRecordSize);
      kept += kJamIndexRecordSize;
    }
    if (kept > 0) {
      jdx.Seek(static_cast<int32_t>(write));
      jdx.Write(block.data(), kept);
      if (jdx.Status != 0) return live;
    }
    write += kept;
    read += n;
  }
  if (write < size) {
    jdx.Seek(static_cast<int32_t>(write));
    jdx.Truncate();
  }
  jdx.Flush();
  return live;
}

}  // namespace tolkar
