#include "msgbase/squish/squish_message_base.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/dir_ops.h"
#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "support/path.h"
#include "support/text.h"

namespace tolkar {

namespace {

// Open modes: the access in the low byte, "others may read but not write"
// in the sharing byte.
constexpr uint32_t kModeReadWrite = DiskFile::kDenyWrite | DiskFile::kReadWrite;
constexpr uint32_t kModeCreate = DiskFile::kDenyWrite | DiskFile::kCreate;
constexpr uint32_t kModeReadOnly = DiskFile::kDenyWrite | DiskFile::kReadOnly;
constexpr uint32_t kModeWriteOnly = DiskFile::kDenyWrite | DiskFile::kWriteOnly;
constexpr uint32_t kModeCreateNew = DiskFile::kDenyWrite | DiskFile::kCreateNew;

constexpr int64_t kHeaderSize = static_cast<int64_t>(kSquishBaseHeaderSize);
constexpr int64_t kFrameSize = static_cast<int64_t>(kSquishFrameHeaderSize);
constexpr int64_t kXmsgSize = static_cast<int64_t>(kSquishXmsgSize);
constexpr int32_t kRecordSize = static_cast<int32_t>(kSquishIndexRecordSize);
// The longest a text may grow: its positions are signed 32-bit numbers.
constexpr int64_t kMaxTextSize = 0x7FFFFFFF;
// A message whose control lines and body are no longer than this is put
// into its text in one piece; a longer one goes piece by piece.
constexpr int64_t kWholeTextPiece = 64 * 1024;
// Bytes of a frame written at a time.
constexpr std::size_t kWritePiece = 64 * 1024;

const char kCr = '\r';

std::string WithDot(const std::string& path) {
  if (!path.empty() && path.back() == '.') return ClipText(path);
  return ClipText(path + ".");
}

void ClearFileError(FileObject& file) {
  if (file.Status != FileObject::kOk) file.ClearError();
}

bool Usable(const FileObject* file) { return file != nullptr && file->Status == FileObject::kOk; }

// Control information as control lines: a line begins at every 0x01 after
// the first byte, NUL bytes are dropped, a line is cut at the longest
// control line, and one that is left with nothing yields no line. Each
// line found ends with a CR.
void AppendControlLines(const uint8_t* info, uint32_t clen, std::string& out) {
  uint32_t start = 0;
  while (start < clen) {
    const void* next =
        clen - start > 1 ? std::memchr(info + start + 1, 0x01, clen - start - 1) : nullptr;
    const uint32_t end =
        next != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(next) - info) : clen;
    std::size_t kept = 0;
    for (uint32_t at = start; at < end && kept < kSquishMaxControlLine;) {
      const void* nul = std::memchr(info + at, 0, end - at);
      const uint32_t run_end =
          nul != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - info) : end;
      const std::size_t take = std::min<std::size_t>(run_end - at, kSquishMaxControlLine - kept);
      out.append(reinterpret_cast<const char*>(info) + at, take);
      kept += take;
      at = run_end + 1;
    }
    if (kept > 0) out += kCr;
    start = end;
  }
}

}  // namespace

SquishMessageBase::SquishMessageBase() {
  Current = 0;
  data_.SetWriteListener([this](int64_t pos, int64_t n) { free_chain_.Wrote(pos, n); });
}

SquishMessageBase::~SquishMessageBase() {
  Close();
  ReleaseText();
}

SquishMessageBase::Chain SquishMessageBase::MessageChain() {
  return Chain{base_header_.begin_frame, base_header_.last_frame, kSquishMessageFrame};
}

SquishMessageBase::Chain SquishMessageBase::FreeChain() {
  return Chain{base_header_.free_frame, base_header_.last_free_frame, kSquishFreeFrame};
}

// ---------------------------------------------------------------------------
// Files

std::string SquishMessageBase::ExistingName(const char* ext) const {
  return ResolvePath(BasePath + ext);
}

std::string SquishMessageBase::NewName(const char* ext) const {
  const std::string own = ExistingName(ext);
  if (PathExists(own)) return own;
  // A file beside an existing one takes its spelling: "echo.sqd" gives
  // "echo.sql".
  for (const char* sibling : {"SQD", "SQI", "SQL"}) {
    if (std::strcmp(sibling, ext) == 0) continue;
    const std::string found = ExistingName(sibling);
    if (found.size() >= 3 && PathExists(found)) {
      const std::size_t cut = found.size() - 3;
      return found.substr(0, cut) + CaseLike(std::string_view(found).substr(cut), ext);
    }
  }
  return own;
}

void SquishMessageBase::ReleaseFiles() {
  data_.Release();
  index_.Release();
  lock_.reset();
  frames_.Clear();
  free_chain_.Clear();
  disk_header_known_ = false;
}

bool SquishMessageBase::Open(const std::string& path) {
  if (Opened) Close();
  Notice.clear();
  BasePath = WithDot(path);
  const std::string data_name = ExistingName("SQD");
  if (!PathExists(data_name)) {
    Status = SquishErrNoDataFile;
    return false;
  }
  const std::string index_name = ExistingName("SQI");
  if (!PathExists(index_name)) {
    Status = SquishErrNoIndexFile;
    return false;
  }
  int32_t failure = 0;
  data_.Attach(OpenFileHook(data_name, kModeReadWrite));
  // A data file too short for its base header cannot be used: frames
  // appended to it would overlay the header.
  if (!Usable(data_.file()) || data_.file()->GetSize() < kHeaderSize) {
    failure = SquishErrOpenDataFile;
  } else {
    index_.Attach(OpenFileHook(index_name, kModeReadWrite));
    if (!Usable(index_.file())) failure = SquishErrOpenIndexFile;
  }
  // Nothing of the base is read before no other program can write it.
  int lock_error = 0;
  if (failure == 0) {
    lock_ = LockWaiting(data_name, LockTarget::kFirstByte, lock_error);
    if (!lock_) failure = SquishErrLocked;
  }
  uint8_t raw[kSquishBaseHeaderSize];
  if (failure == 0) {
    data_.file()->Seek(0);
    data_.file()->Read(raw, sizeof raw);
    if (data_.file()->Status != FileObject::kOk) failure = SquishErrOpenDataFile;
  }
  if (failure != 0) {
    Status = failure;
    ReleaseFiles();
    BasePath.clear();
    return false;
  }
  base_header_ = SquishBaseHeader::Decode(raw);
  std::memcpy(disk_header_, raw, sizeof raw);
  disk_header_known_ = true;
  header_write_failed_ = false;
  StartSession();
  survey_ = SurveyIndex();
  repair_ = RepairInterruptedStore(data_, frames_, survey_, base_header_);
  if (repair_.cut) opened_data_size_ = DataSize();
  if (repair_.HeaderChanged()) WriteBaseHeader(true);
  live_records_ = survey_.live;
  highest_number_ = survey_.highest;
  // What disagrees is left as it is on disk and worked around: the walk
  // passes the holes, new records go behind the last one in use, the next
  // number is above every one in use.
  const bool disagrees = !survey_.read || base_header_.num_msg != survey_.live ||
                         survey_.in_use != survey_.live || survey_.highest >= base_header_.uid;
  Status = disagrees ? SquishNoteIndexDisagrees : 0;
  if (disagrees) Notice = IndexDisagreement();
  return true;
}

std::string SquishMessageBase::IndexDisagreement() const {
  std::vector<std::string> what;
  if (!survey_.read) what.push_back("the index could not be read whole");
  if (base_header_.num_msg != survey_.live) {
    what.push_back("the base header counts " + std::to_string(base_header_.num_msg) +
                   " messages, the index " + std::to_string(survey_.live));
  }
  if (survey_.in_use != survey_.live) {
    what.push_back("the index has " + std::to_string(survey_.in_use - survey_.live) +
                   " blank record(s) among its messages");
  }
  if (survey_.highest >= base_header_.uid) {
    what.push_back("the next number " + std::to_string(base_header_.uid) +
                   " is not above the highest in the index, " + std::to_string(survey_.highest));
  }
  std::string text;
  for (const std::string& w : what) text += (text.empty() ? "" : "; ") + w;
  return text;
}

SquishIndexSurvey SquishMessageBase::SurveyIndex() {
  SquishIndexSurvey survey;
  survey.records = static_cast<uint32_t>(IndexSize() / kRecordSize);
  index_.SetNumbersRise(false, 0);
  uint32_t last = 0;
  bool rise = true;
  const bool read = index_.Scan([&](const IndexRecord& r, uint32_t number) {
    if (IsBlankRecord(r)) return;
    // A record in use behind a hole: the numbers are not searched by
    // position then.
    if (number != survey.live) rise = false;
    if (survey.live > 0 && static_cast<int32_t>(r.umsgid) <= static_cast<int32_t>(last)) {
      rise = false;
    }
    last = r.umsgid;
    ++survey.live;
    survey.in_use = number + 1;
    if (r.umsgid <= static_cast<uint32_t>(INT32_MAX)) {
      survey.highest = std::max(survey.highest, r.umsgid);
    }
    frames_.Observe(number, r.ofs);
  });
  ClearFileError(*index_.file());
  if (!read) {
    // As with no index read: no frame is known from it, nor its counts; a
    // new record goes behind every whole record.
    frames_.Clear();
    SquishIndexSurvey unread;
    unread.records = survey.records;
    unread.live = survey.records;
    unread.in_use = survey.records;
    unread.highest = survey.highest;
    return unread;
  }
  survey.read = true;
  index_.SetRecordsInUse(survey.in_use);
  index_.SetNumbersRise(rise, last);
  // When the offsets cannot be sorted, every lookup reports damage.
  frames_.Finish();
  return survey;
}

uint32_t SquishMessageBase::NextUid() const {
  const uint32_t above = highest_number_ + 1;
  return std::max(base_header_.uid, above);
}

bool SquishMessageBase::Create(const std::string& path) {
  if (Opened) Close();
  Opened = false;
  BasePath = WithDot(path);
  ForceDirectories(ExtractDir(path));
  data_.Attach(OpenFileHook(NewName("SQD"), kModeCreate));
  if (!Usable(data_.file())) {
    Status = SquishErrCreateDataFile;
  } else {
    index_.Attach(OpenFileHook(NewName("SQI"), kModeCreate));
    if (!Usable(index_.file())) Status = SquishErrCreateIndexFile;
  }
  int lock_error = 0;
  if (Usable(data_.file()) && Usable(index_.file())) {
    lock_ = LockWaiting(NewName("SQD"), LockTarget::kFirstByte, lock_error);
    if (!lock_) Status = SquishErrLocked;
  }
  if (!Usable(data_.file()) || !Usable(index_.file()) || !lock_) {
    ReleaseFiles();
    BasePath.clear();
    return false;
  }
  base_header_ = SquishBaseHeader::NewBase(
      std::string_view(BasePath).substr(0, BasePath.size() - 1));
  header_write_failed_ = false;
  if (!WriteBaseHeader()) {
    Status = SquishErrCreateDataFile;
    ReleaseFiles();
    BasePath.clear();
    return false;
  }
  StartSession();
  survey_ = SquishIndexSurvey{};
  survey_.read = true;
  repair_ = SquishRepairResult{};
  live_records_ = 0;
  highest_number_ = 0;
  index_.SetRecordsInUse(0);
  index_.SetNumbersRise(true, 0);
  Status = 0;
  return true;
}

void SquishMessageBase::StartSession() {
  opened_data_size_ = DataSize();
  frames_.Clear();
  free_chain_.Clear();
  Current = 0;
  index_pos_ = 0;
  index_record_ = IndexRecord{};
  loaded_ = Loaded::kNone;
  frame_offset_ = 0;
  Opened = true;
}

bool SquishMessageBase::Exists(const std::string& path) {
  const std::string base = WithDot(path);
  return PathExists(ResolvePath(base + "SQD")) && PathExists(ResolvePath(base + "SQI"));
}

void SquishMessageBase::Close() {
  Status = 0;
  if (!Opened) return;
  Opened = false;
  // What the data file holds already is not written again, so a run that
  // changed nothing leaves every byte as it was.
  if (!WriteBaseHeader(true)) Status = SquishErrFrameIo;
  ReleaseFiles();
  loaded_ = Loaded::kNone;
}

bool SquishMessageBase::WriteBaseHeader(bool if_changed) {
  if (data_.file() == nullptr) return false;
  uint8_t raw[kSquishBaseHeaderSize];
  base_header_.Encode(raw);
  if (if_changed && disk_header_known_ && std::memcmp(raw, disk_header_, sizeof raw) == 0) {
    return true;
  }
  disk_header_known_ = data_.WriteAt(0, raw, sizeof raw);
  if (disk_header_known_) std::memcpy(disk_header_, raw, sizeof raw);
  header_write_failed_ = !disk_header_known_;
  return disk_header_known_;
}

// ---------------------------------------------------------------------------
// The index

int32_t SquishMessageBase::IndexSize() { return index_.Size(); }

bool SquishMessageBase::ReadIndexAt(int32_t pos, IndexRecord& record) {
  return index_.Read(pos, record, SquishIndexFile::Access::kWalk);
}

bool SquishMessageBase::WriteIndexAt(int32_t pos, const IndexRecord& record, bool if_changed) {
  if (index_.file() == nullptr || pos < 0) return false;
  uint8_t raw[kSquishIndexRecordSize];
  record.Encode(raw);
  IndexRecord held;
  if (if_changed && index_.Read(pos, held, SquishIndexFile::Access::kWalk)) {
    uint8_t now[kSquishIndexRecordSize];
    held.Encode(now);
    if (std::memcmp(raw, now, sizeof raw) == 0) return true;
  }
  // The damage checks keep knowing what the index held at open.
  frames_.BeforeIndexWrite(pos, raw);
  return index_.Write(pos, record);
}

bool SquishMessageBase::MessageExists(int32_t n) {
  if (n <= 0) return false;
  IndexRecord r;
  int32_t pos = 0;
  return index_.Search(n, false, r, pos);
}

int32_t SquishMessageBase::CurrentNumber() { return Current; }

void SquishMessageBase::SeekFrom(int32_t n) {
  IndexRecord r;
  int32_t pos = 0;
  // A record without a unique number (0 or below) names no message.
  if (index_.Search(std::max<int32_t>(n, 1), true, r, pos)) {
    index_record_ = r;
    index_pos_ = pos;
    Current = static_cast<int32_t>(r.umsgid);
  } else {
    Current = 0;
    index_pos_ = 0;
  }
}

void SquishMessageBase::SeekNext() {
  int32_t pos = index_pos_;
  for (;;) {
    IndexRecord r;
    if (pos > INT32_MAX - kRecordSize || !ReadIndexAt(pos + kRecordSize, r)) {
      Current = 0;
      index_pos_ = 0;
      return;
    }
    pos += kRecordSize;
    if (static_cast<int32_t>(r.umsgid) > 0) {
      index_record_ = r;
      index_pos_ = pos;
      Current = static_cast<int32_t>(r.umsgid);
      return;
    }
  }
}

void SquishMessageBase::SeekPrior() {
  int32_t pos = index_pos_;
  for (;;) {
    IndexRecord r;
    pos -= kRecordSize;
    if (pos < 0 || !ReadIndexAt(pos, r)) {
      Current = 0;
      index_pos_ = 0;
      return;
    }
    if (static_cast<int32_t>(r.umsgid) > 0) {
      index_record_ = r;
      index_pos_ = pos;
      Current = static_cast<int32_t>(r.umsgid);
      return;
    }
  }
}

bool SquishMessageBase::SeekFound() { return Current != 0; }

int32_t SquishMessageBase::GetPosition() { return index_pos_; }

void SquishMessageBase::SetPosition(int32_t pos) {
  IndexRecord r;
  if (!ReadIndexAt(pos, r)) {
    Current = 0;
    index_pos_ = 0;
    if (index_.file() != nullptr) ClearFileError(*index_.file());
    return;
  }
  index_pos_ = pos;
  index_record_ = r;
  Current = static_cast<int32_t>(r.umsgid);
}

int32_t SquishMessageBase::HighestNumber() { return static_cast<int32_t>(NextUid() - 1); }

int32_t SquishMessageBase::MessageCount() { return static_cast<int32_t>(live_records_); }

// ---------------------------------------------------------------------------
// Frames

int64_t SquishMessageBase::DataSize() { return data_.Size(); }

bool SquishMessageBase::FrameFits(uint32_t ofs, uint32_t frame_length) {
  // A frame of a damaged base may run past the end of the file as it was
  // opened. Once this session has appended frames there, that frame would
  // take in their bytes, and rewriting it in place would destroy them.
  const int64_t end = static_cast<int64_t>(ofs) + kFrameSize + frame_length;
  if (ofs < opened_data_size_) return end <= opened_data_size_;
  // An index record or link that points behind the end of the file as it
  // was opened is damaged, unless this session put a frame there.
  if (!frames_.PlacedBehind(ofs)) return false;
  return end <= DataSize();
}

bool SquishMessageBase::RunsIntoAnotherFrame(uint32_t ofs, uint32_t frame_length) {
  const int64_t end = static_cast<int64_t>(ofs) + kFrameSize + frame_length;
  for (int64_t from = static_cast<int64_t>(ofs) + 1;;) {
    uint32_t other_ofs = 0;
    const SquishFrameSet::Lookup found = frames_.FirstAtLeast(from, other_ofs);
    if (found == SquishFrameSet::Lookup::kError) return true;
    if (found == SquishFrameSet::Lookup::kNone || other_ofs >= end) return false;
    // An index record may point anywhere; only a frame header counts.
    FrameHeader other;
    if (ReadFrame(other_ofs, other) && other.id == kSquishFrameId) return true;
    from = static_cast<int64_t>(other_ofs) + 1;
  }
}

void SquishMessageBase::NoteFrame(uint32_t ofs) {
  frames_.NotePlaced(ofs, ofs >= opened_data_size_);
}

bool SquishMessageBase::ReadFrame(uint32_t ofs, FrameHeader& frame) {
  // Offset 0 names no frame, and nothing inside the base header is one.
  if (data_.file() == nullptr || ofs < kHeaderSize || !FrameFits(ofs, 0)) return false;
  const uint8_t* raw = data_.Peek(ofs, kSquishFrameHeaderSize);
  if (raw == nullptr) return false;
  frame = FrameHeader::Decode(raw);
  return true;
}

bool SquishMessageBase::WriteFrame(uint32_t ofs, const FrameHeader& frame) {
  if (data_.file() == nullptr || ofs < kHeaderSize || ofs > static_cast<uint32_t>(INT32_MAX)) {
    Status = SquishErrFrameIo;
    return false;
  }
  uint8_t raw[kSquishFrameHeaderSize];
  frame.Encode(raw);
  if (!data_.WriteAt(ofs, raw, sizeof raw)) {
    Status = SquishErrFrameIo;
    return false;
  }
  return true;
}

bool SquishMessageBase::WriteWholeFrame(uint32_t target, const FrameHeader& frame,
                                        const std::string& control, int32_t body_start,
                                        uint32_t body_length) {
  // Frame header, message header, control information, body and its
  // closing NUL, in one write for a message of usual size.
  std::vector<uint8_t>& out = frame_buffer_;
  out.resize(kSquishFrameHeaderSize + kSquishXmsgSize + control.size());
  frame.Encode(out.data());
  xmsg_.Encode(out.data() + kSquishFrameHeaderSize);
  std::memcpy(out.data() + kSquishFrameHeaderSize + kSquishXmsgSize, control.data(),
              control.size());
  TextSeek(body_start);
  bool first = true;
  bool ok = true;
  auto flush = [&] {
    ok = first ? data_.WriteAt(target, out.data(), static_cast<uint32_t>(out.size()), true)
               : data_.WriteOn(out.data(), static_cast<uint32_t>(out.size()));
    first = false;
    out.clear();
  };
  for (uint32_t left = body_length; ok && left > 0;) {
    if (out.size() >= kWritePiece) {
      flush();
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(left, kWritePiece - out.size()));
    const std::size_t at = out.size();
    out.resize(at + n);
    Text->Read(out.data() + at, n);
    left -= n;
  }
  if (ok) {
    out.push_back(0);
    flush();
  }
  // The text is left at its end, as after any store.
  TextSeek(body_start + static_cast<int32_t>(body_length));
  return ok;
}

bool SquishMessageBase::ReadNeighbour(uint32_t ofs, uint16_t type, FrameHeader& frame,
                                      uint32_t exclude1, uint32_t exclude2) {
  if (ofs == 0 || ofs == exclude1 || ofs == exclude2) return false;
  if (!ReadFrame(ofs, frame)) return false;
  // Only a real frame of the same chain is rewritten; anything else (a
  // link into the middle of a frame, or into the other chain) counts as
  // none, so no message bytes are overwritten.
  return frame.id == kSquishFrameId && frame.frame_type == type;
}

bool SquishMessageBase::NamesChainFrame(const Chain& chain, uint32_t ofs) {
  FrameHeader f;
  return ReadNeighbour(ofs, chain.type, f, 0, 0);
}

bool SquishMessageBase::Unlink(const Chain& chain, uint32_t ofs, const FrameHeader& frame) {
  FrameHeader prev, next;
  const bool has_prev = ReadNeighbour(frame.prev_frame, chain.type, prev, ofs, 0);
  const bool has_next = ReadNeighbour(frame.next_frame, chain.type, next, ofs, 0);
  if (has_prev) {
    prev.next_frame = has_next ? frame.next_frame : 0;
    if (!WriteFrame(frame.prev_frame, prev)) return false;
  }
  if (has_next) {
    next.prev_frame = has_prev ? frame.prev_frame : 0;
    if (!WriteFrame(frame.next_frame, next)) return false;
  }
  if (!has_prev && (chain.head == ofs || !NamesChainFrame(chain, chain.head))) {
    chain.head = has_next ? frame.next_frame : 0;
  }
  if (!has_next && (chain.tail == ofs || !NamesChainFrame(chain, chain.tail))) {
    chain.tail = has_prev ? frame.prev_frame : 0;
  }
  return true;
}

bool SquishMessageBase::Append(const Chain& chain, uint32_t ofs, FrameHeader& frame) {
  FrameHeader tail;
  const uint32_t tail_ofs = chain.tail;
  const bool has_tail = ReadNeighbour(tail_ofs, chain.type, tail, ofs, 0);
  frame.prev_frame = has_tail ? tail_ofs : 0;
  frame.next_frame = 0;
  // The frame is complete before the chain points at it.
  if (!WriteFrame(ofs, frame)) return false;
  if (has_tail) {
    tail.next_frame = ofs;
    if (!WriteFrame(tail_ofs, tail)) return false;
  }
  chain.tail = ofs;
  if (!has_tail && (chain.head == 0 || !NamesChainFrame(chain, chain.head))) chain.head = ofs;
  return true;
}

bool SquishMessageBase::FindFreeFrame(uint32_t length, uint32_t& ofs, FrameHeader& frame) {
  return free_chain_.FirstFit(base_header_.free_frame, DataSize(), length, ofs, frame);
}

bool SquishMessageBase::ReadFreeFrame(uint32_t ofs, FrameHeader& frame) {
  return ReadFrame(ofs, frame) && frame.id == kSquishFrameId &&
         frame.frame_type == kSquishFreeFrame && FrameFits(ofs, frame.frame_length) &&
         !RunsIntoAnotherFrame(ofs, frame.frame_length);
}

// ---------------------------------------------------------------------------
// Loading

bool SquishMessageBase::OpenMessage() { return Load(true); }

bool SquishMessageBase::OpenMessageHeader() { return Load(false); }

bool SquishMessageBase::Load(bool whole) {
  if (HasText()) CloseMessage();
  loaded_ = Loaded::kNone;
  const uint32_t ofs = index_record_.ofs;
  FrameHeader f;
  if (!Opened || !ReadFrame(ofs, f)) {
    Status = SquishErrFrameIo;
    return false;
  }
  frame_offset_ = ofs;
  frame_header_ = f;
  if (f.id != kSquishFrameId || f.frame_type != kSquishMessageFrame ||
      f.clen > kSquishMaxControlInfo) {
    Status = SquishErrBadFrame;
    return false;
  }
  // The frame must lie within the file, the message within its frame, and
  // the header and control information within the message.
  if (!FrameFits(ofs, f.frame_length) || f.msg_length > f.frame_length ||
      kXmsgSize + static_cast<int64_t>(f.clen) > f.msg_length ||
      RunsIntoAnotherFrame(ofs, f.frame_length)) {
    Status = SquishErrBadFrame;
    return false;
  }
  // The frame lies in the file, so the pieces below are read from the
  // windows the frame header came with.
  const int64_t header_at = static_cast<int64_t>(ofs) + kFrameSize;
  const uint8_t* raw = data_.Peek(header_at, kSquishXmsgSize);
  if (raw == nullptr) {
    Status = SquishErrFrameIo;
    return false;
  }
  xmsg_ = Xmsg::Decode(raw);
  std::memcpy(stored_xmsg_, raw, sizeof stored_xmsg_);
  loaded_written_ = xmsg_.date_written;
  text_buffer_.clear();
  if (f.clen > 0) {
    const uint8_t* info = data_.Peek(header_at + kXmsgSize, f.clen);
    if (info == nullptr) {
      Status = SquishErrFrameIo;
      return false;
    }
    AppendControlLines(info, f.clen, text_buffer_);
  }
  SetText(NewMemoryFileHook(kTextSizeHint));
  // The body's closing NUL is not part of the text. A body stored without
  // one keeps its last byte, so a rewrite loses nothing. A body that would
  // take the text past its largest size is left out whole.
  const int64_t body = whole ? static_cast<int64_t>(f.msg_length) - kXmsgSize - f.clen : 0;
  const int64_t body_at = header_at + kXmsgSize + f.clen;
  const int64_t lines = static_cast<int64_t>(text_buffer_.size());
  bool read = true;
  if (body > 0 && lines + body <= kMaxTextSize && lines + body <= kWholeTextPiece) {
    const uint8_t* bytes = data_.Peek(body_at, static_cast<uint32_t>(body));
    if (bytes != nullptr) {
      const int64_t kept = bytes[body - 1] == 0 ? body - 1 : body;
      text_buffer_.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(kept));
    }
    read = bytes != nullptr;
    if (read && !text_buffer_.empty()) {
      Text->Write(text_buffer_.data(), static_cast<uint32_t>(text_buffer_.size()));
    }
  } else {
    if (!text_buffer_.empty()) {
      Text->Write(text_buffer_.data(), static_cast<uint32_t>(text_buffer_.size()));
    }
    if (body > 0 && lines + body <= kMaxTextSize) {
      for (int64_t done = 0; read && done < body;) {
        const uint32_t n =
            static_cast<uint32_t>(std::min<int64_t>(body - done, SquishDataFile::kReadAhead));
        const uint8_t* bytes = data_.Peek(body_at + done, n);
        read = bytes != nullptr;
        if (!read) break;
        done += n;
        const uint32_t kept = done == body && bytes[n - 1] == 0 ? n - 1 : n;
        Text->Write(bytes, kept);
      }
    }
  }
  if (!read) {
    ReleaseText();
    Status = SquishErrFrameIo;
    return false;
  }
  Text->Seek(0);
  loaded_ = whole ? Loaded::kWhole : Loaded::kHeaderOnly;
  message_record_ = index_record_;
  message_index_pos_ = index_pos_;
  return true;
}

bool SquishMessageBase::CloseMessage() {
  if (!HasText()) return false;
  ReleaseText();
  return true;
}

// ---------------------------------------------------------------------------
// Header fields

std::string SquishMessageBase::GetFrom() { return GetField(xmsg_.from); }
std::string SquishMessageBase::GetTo() { return GetField(xmsg_.to); }
std::string SquishMessageBase::GetSubject() { return GetField(xmsg_.subj); }

void SquishMessageBase::GetOrigAddress(FidoAddress& addr) {
  addr = xmsg_.orig;
  MessageBase::GetOrigAddress(addr);
}

void SquishMessageBase::GetDestAddress(FidoAddress& addr) {
  addr = xmsg_.dest;
  MessageBase::GetDestAddress(addr);
}

void SquishMessageBase::GetAddresses(FidoAddress& orig, FidoAddress& dest) {
  orig = xmsg_.orig;
  dest = xmsg_.dest;
  MessageBase::GetAddresses(orig, dest);
}

void SquishMessageBase::SetFrom(const std::string& name) { SetField(xmsg_.from, name); }
void SquishMessageBase::SetTo(const std::string& name) { SetField(xmsg_.to, name); }
void SquishMessageBase::SetSubject(const std::string& subject) { SetField(xmsg_.subj, subject); }

bool SquishMessageBase::HasAttribute(uint32_t mask) {
  const uint32_t bit = SquishAttrBit(mask);
  return bit != 0 && (xmsg_.attr & bit) != 0;
}

void SquishMessageBase::SetAttribute(uint32_t mask, bool on) {
  const uint32_t bit = SquishAttrBit(mask);
  if (bit == 0) return;
  if (on) {
    xmsg_.attr |= bit;
  } else {
    xmsg_.attr &= ~bit;
  }
}

void SquishMessageBase::GetDateWritten(MsgDateTime& when) {
  UnpackDosStamp(xmsg_.date_written, when);
}

void SquishMessageBase::GetDateArrived(MsgDateTime& when) {
  UnpackDosStamp(xmsg_.date_arrived, when);
}

void SquishMessageBase::SetDateWritten(const MsgDateTime& when) {
  xmsg_.date_written = PackDosStamp(when);
}

void SquishMessageBase::SetDateArrived(const MsgDateTime& when) {
  xmsg_.date_arrived = PackDosStamp(when);
}

// ---------------------------------------------------------------------------
// Writing

bool SquishMessageBase::StartNewMessage() {
  const uint32_t uid = NextUid();
  // The unique number must stay a positive message number.
  if (!Opened || uid > static_cast<uint32_t>(INT32_MAX)) {
    // No text is left, so nothing can be written into a message still
    // loaded and stored by mistake.
    ReleaseText();
    loaded_ = Loaded::kNone;
    return false;
  }
  xmsg_ = Xmsg{};
  frame_header_ = FrameHeader{};
  index_record_ = IndexRecord{};
  Current = static_cast<int32_t>(uid);
  xmsg_.umsgid = uid;
  // The number is given out: uid goes past it (on disk with the store, or
  // at Close). num_msg and high_msg grow when the message is stored, so a
  // message that is started and never stored leaves the counts true.
  base_header_.uid = uid + 1;
  frame_header_.id = kSquishFrameId;
  frame_offset_ = 0;
  xmsg_.attr = kSquishAttrUid;
  index_record_.umsgid = static_cast<uint32_t>(Current);
  // The record goes behind the last record in use.
  index_pos_ = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(index_.RecordsInUse()) * kRecordSize,
                        INT32_MAX / kRecordSize * kRecordSize));
  SetText(NewMemoryFileHook(kTextSizeHint));
  StampDates();
  loaded_ = Loaded::kNew;
  message_record_ = index_record_;
  message_index_pos_ = index_pos_;
  return true;
}

bool SquishMessageBase::TextMatchesFrame() {
  const FrameHeader& f = frame_header_;
  const int64_t header_at = static_cast<int64_t>(frame_offset_) + kFrameSize;
  const int64_t body_at = header_at + kXmsgSize + f.clen;
  // The text as Load makes it from the frame: the control lines, then the
  // body without its closing NUL (none when it would not fit a text).
  std::string& lines = text_buffer_;
  lines.clear();
  if (f.clen > 0) {
    const uint8_t* info = data_.Peek(header_at + kXmsgSize, f.clen);
    if (info == nullptr) return false;
    AppendControlLines(info, f.clen, lines);
  }
  const int64_t lines_size = static_cast<int64_t>(lines.size());
  int64_t body = static_cast<int64_t>(f.msg_length) - kXmsgSize - f.clen;
  if (body <= 0 || lines_size + body > kMaxTextSize) body = 0;
  if (body > 0) {
    const uint8_t* last = data_.Peek(body_at + body - 1, 1);
    if (last == nullptr) return false;
    if (*last == 0) --body;
  }
  if (TextSize() != lines_size + body) return false;

  // Compared piece by piece, so that a long text needs no second copy.
  std::vector<uint8_t>& piece = frame_buffer_;
  Text->Seek(0);
  for (int64_t done = 0; done < lines_size;) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(lines_size - done, kWritePiece));
    piece.resize(n);
    Text->Read(piece.data(), n);
    if (std::memcmp(piece.data(), lines.data() + done, n) != 0) return false;
    done += n;
  }
  for (int64_t done = 0; done < body;) {
    const uint32_t n =
        static_cast<uint32_t>(std::min<int64_t>(body - done, SquishDataFile::kReadAhead));
    piece.resize(n);
    Text->Read(piece.data(), n);
    const uint8_t* stored = data_.Peek(body_at + done, n);
    if (stored == nullptr || std::memcmp(piece.data(), stored, n) != 0) return false;
    done += n;
  }
  return true;
}

bool SquishMessageBase::OnlyTheAttributeChanged() {
  uint8_t now[kSquishXmsgSize];
  xmsg_.Encode(now);
  // The attribute word is the first field of the message header.
  constexpr std::size_t kAttr = 4;
  if (std::memcmp(now + kAttr, stored_xmsg_ + kAttr, sizeof now - kAttr) != 0) return false;
  return TextMatchesFrame();
}

bool SquishMessageBase::StoreAttribute() {
  uint8_t word[4];
  SquishPut32(word, xmsg_.attr);
  if (std::memcmp(word, stored_xmsg_, sizeof word) == 0) return true;
  if (!data_.WriteAt(static_cast<int64_t>(frame_offset_) + kFrameSize, word, sizeof word)) {
    Status = SquishErrFrameIo;
    return false;
  }
  std::memcpy(stored_xmsg_, word, sizeof word);
  return true;
}

bool SquishMessageBase::CollectControlInformation(StorePlan& plan) {
  if (line_buffer_ == nullptr) line_buffer_.reset(new char[kEditLineBuffer]);
  char* const line = line_buffer_.get();
  std::string& control = plan.control;
  control.clear();
  bool control_full = false;
  int32_t body_start = TextSize();
  TextSeek(0);
  while (!TextEnd()) {
    const int32_t p = TextPos();
    ReadLineRaw(line, kEditLineBuffer);
    if (line[0] != '\x01') {
      body_start = p;
      break;
    }
    // A line that would not fit, and every one after it, is left out.
    const std::size_t n = std::strlen(line);
    if (!control_full && control.size() + n + 1 <= kSquishMaxControlInfo) {
      control.append(line, n);
    } else {
      control_full = true;
    }
  }
  control += '\0';
  const uint32_t clen = static_cast<uint32_t>(control.size());
  const int64_t body_length = std::max<int64_t>(0, static_cast<int64_t>(TextSize()) - body_start);
  const int64_t length64 = kXmsgSize + clen + body_length + 1;
  if (length64 > INT32_MAX - kFrameSize - kHeaderSize) {
    Status = SquishErrFrameIo;
    return false;
  }
  plan.body_start = body_start;
  plan.body_length = static_cast<uint32_t>(body_length);
  plan.msg_length = static_cast<uint32_t>(length64);
  return true;
}

void SquishMessageBase::PrepareMessageHeader(bool is_new) {
  // The addresses. A new message takes them from its control lines. A
  // stored one keeps those of its header, which its MSGID line does not
  // override (an echomail message has no INTL line, and some none of its
  // own MSGID); INTL, FMPT and TOPT lines of its text still do.
  if (is_new) {
    GetAddresses(xmsg_.orig, xmsg_.dest);
  } else {
    static const std::string kMsgIdPrefix = "\x01MSGID:";
    char* const line = line_buffer_.get();
    TextSeek(0);
    // Lines as ReadLine gives them; only the first and the control lines
    // are looked at.
    for (bool first = true; !TextEnd(); first = false) {
      ReadLineRaw(line, kFindLineBuffer);
      if (!first && line[0] != '\x01') continue;
      const std::string kludge(line);
      if (kludge.compare(0, kMsgIdPrefix.size(), kMsgIdPrefix) != 0) {
        ParseOrigLine(kludge, xmsg_.orig);
      }
      ParseDestLine(kludge, xmsg_.dest);
    }
  }
  // The written date as text, and the zone, are this program's for a new
  // message. A stored one keeps the text its writer gave (other forms,
  // seconds the stamp cannot hold) and its zone, unless its written date
  // was changed.
  if (is_new || xmsg_.date_written.Date != loaded_written_.Date ||
      xmsg_.date_written.Time != loaded_written_.Time) {
    xmsg_.utc_ofs = 0;
    MsgDateTime written;
    GetDateWritten(written);
    SetField(xmsg_.ftsc_date, SquishFtscDate(written));
  }
}

bool SquishMessageBase::PlaceFrame(StorePlan& plan) {
  FrameHeader& frame = plan.frame;
  // Placement: in place, first fit in the free chain, or the end of the
  // data file. end_frame is trusted only where it is the real end of the
  // file, so an appended frame never overlays stored bytes.
  plan.in_place = !plan.is_new && plan.old_frame.frame_length >= plan.msg_length;
  if (plan.in_place) {
    plan.target = plan.old_offset;
    frame.frame_length = plan.old_frame.frame_length;
    return true;
  }
  FrameHeader free_frame;
  uint32_t free_offset = 0;
  if (FindFreeFrame(plan.msg_length, free_offset, free_frame)) {
    // Out of the chain held first: the relinking writes next to it.
    free_chain_.Take(free_offset);
    if (!Unlink(FreeChain(), free_offset, free_frame)) return false;
    // The header stops naming the frame as free before it is written
    // over: a run stopped while it writes the message leaves the frame
    // outside both chains, never a message frame that the free chain
    // gives to the next writer.
    if (!WriteBaseHeader()) {
      Status = SquishErrFrameIo;
      return false;
    }
    plan.target = free_offset;
    frame.frame_length = free_frame.frame_length;
    return true;
  }
  int64_t end = std::max(DataSize(), kHeaderSize);
  // Index records of a damaged base may point behind the end of the
  // file. A frame put over such a place would, in a later session, be
  // taken for that record's message and overwritten when it is stored;
  // it goes behind them instead.
  for (;;) {
    uint32_t named = 0;
    const SquishFrameSet::Lookup found = frames_.FirstAtLeast(end, named);
    if (found == SquishFrameSet::Lookup::kError) {
      Status = SquishErrFrameIo;
      return false;
    }
    if (found == SquishFrameSet::Lookup::kNone || named >= end + kFrameSize + plan.msg_length) {
      break;
    }
    end = static_cast<int64_t>(named) + 1;
  }
  if (end + kFrameSize + plan.msg_length > INT32_MAX) {
    Status = SquishErrFrameIo;
    return false;
  }
  plan.target = static_cast<uint32_t>(end);
  frame.frame_length = plan.msg_length;
  plan.at_end = true;
  return true;
}

bool SquishMessageBase::WriteFrameAndLinks(StorePlan& plan) {
  FrameHeader& frame = plan.frame;
  const uint32_t target = plan.target;
  // The neighbours in the message chain; a link that names no frame of
  // the chain counts as none.
  FrameHeader prev, next;
  const bool has_prev =
      ReadNeighbour(frame.prev_frame, kSquishMessageFrame, prev, target, plan.old_offset);
  const bool has_next =
      ReadNeighbour(frame.next_frame, kSquishMessageFrame, next, target, plan.old_offset);
  if (!has_prev) frame.prev_frame = 0;
  if (!has_next) frame.next_frame = 0;

  // 1. The frame itself, completely: frame header, message header,
  //    control information, body and its closing NUL.
  if (!WriteWholeFrame(target, frame, plan.control, plan.body_start, plan.body_length)) {
    Status = SquishErrFrameIo;
    return false;
  }
  if (plan.at_end) {
    base_header_.end_frame = target + static_cast<uint32_t>(kFrameSize) + plan.msg_length;
  }
  NoteFrame(target);

  // 2. The message chain points at it.
  if (has_next && next.prev_frame != target) {
    next.prev_frame = target;
    if (!WriteFrame(frame.next_frame, next)) return false;
  }
  if (has_prev && prev.next_frame != target) {
    prev.next_frame = target;
    if (!WriteFrame(frame.prev_frame, prev)) return false;
  }
  // The ends of the chain move onto the frame only off its own old place
  // or off a place that holds no message frame: a tail that cannot be read
  // (a data file cut through the last frame) must not make the new frame
  // the head, or a reader walking the chain would lose every message
  // before it.
  const Chain chain = MessageChain();
  if (!has_next &&
      (plan.is_new || chain.tail == plan.old_offset || !NamesChainFrame(chain, chain.tail))) {
    chain.tail = target;
  }
  if (!has_prev &&
      ((!plan.is_new && chain.head == plan.old_offset) || !NamesChainFrame(chain, chain.head))) {
    chain.head = target;
  }
  return true;
}

void SquishMessageBase::CommitStore(const StorePlan& plan) {
  frame_offset_ = plan.target;
  frame_header_ = plan.frame;
  message_record_ = plan.record;
  message_index_pos_ = plan.record_pos;
  xmsg_.Encode(stored_xmsg_);
  loaded_written_ = xmsg_.date_written;
  if (!plan.is_new) return;
  ++live_records_;
  highest_number_ = std::max(highest_number_, plan.record.umsgid);
  // num_msg takes in the new record, so that a reader taking the first
  // num_msg records sees it; it is never lowered.
  const uint32_t needed = static_cast<uint32_t>(plan.record_pos / kRecordSize) + 1;
  if (base_header_.num_msg < needed) {
    const uint32_t raised = needed - base_header_.num_msg;
    base_header_.num_msg = needed;
    base_header_.high_msg =
        raised > UINT32_MAX - base_header_.high_msg ? UINT32_MAX : base_header_.high_msg + raised;
  }
  index_pos_ = plan.record_pos;
  index_record_ = plan.record;
  // From now on the message is a stored one: storing it again rewrites
  // it rather than adding a second frame.
  loaded_ = Loaded::kWhole;
}

bool SquishMessageBase::WriteMessage() {
  if (!Opened || !HasText() || (loaded_ != Loaded::kWhole && loaded_ != Loaded::kNew)) {
    return false;
  }
  // Marking: only the attribute word changes, and only it is written.
  if (loaded_ == Loaded::kWhole && OnlyTheAttributeChanged()) {
    // The text is left at its end, as after any store.
    TextSeek(TextSize());
    return StoreAttribute();
  }
  // Nothing new goes behind a base header that could not be written: it
  // would not be counted, and the next new message's place would be worked
  // out from a header the data file does not hold.
  if (header_write_failed_ && !WriteBaseHeader()) {
    Status = SquishErrFrameIo;
    return false;
  }

  StorePlan plan;
  plan.is_new = loaded_ == Loaded::kNew;
  if (!CollectControlInformation(plan)) return false;
  PrepareMessageHeader(plan.is_new);

  plan.record = message_record_;
  plan.record_pos = message_index_pos_;
  if (plan.is_new) {
    plan.record = IndexRecord{};
    plan.record.umsgid = xmsg_.umsgid;
    const int64_t pos = static_cast<int64_t>(index_.RecordsInUse()) * kRecordSize;
    if (pos > INT32_MAX - kRecordSize) {
      Status = SquishErrFrameIo;
      return false;
    }
    plan.record_pos = static_cast<int32_t>(pos);
  }
  plan.record.hash = SquishHash(GetTo());

  plan.old_offset = frame_offset_;
  plan.old_frame = frame_header_;
  plan.frame = frame_header_;
  plan.frame.id = kSquishFrameId;
  plan.frame.msg_length = plan.msg_length;
  plan.frame.clen = static_cast<uint32_t>(plan.control.size());
  plan.frame.frame_type = kSquishMessageFrame;
  plan.frame.rsvd = 0;
  if (plan.is_new) {
    plan.frame.prev_frame = base_header_.last_frame;
    plan.frame.next_frame = 0;
  }

  if (!PlaceFrame(plan)) return false;
  // 1. and 2.: the frame, then the message chain.
  if (!WriteFrameAndLinks(plan)) return false;
  // 3. The index record points at it.
  plan.record.ofs = plan.target;
  if (!WriteIndexAt(plan.record_pos, plan.record, !plan.is_new)) {
    Status = SquishErrFrameIo;
    return false;
  }
  CommitStore(plan);
  // 4. Only then is the old frame of a moved message given up: it goes to
  //    the end of the free chain.
  if (!plan.is_new && !plan.in_place) {
    plan.old_frame.frame_type = kSquishFreeFrame;
    if (!Append(FreeChain(), plan.old_offset, plan.old_frame)) return false;
  }
  // 5. The base header last. A message stored in place usually changes
  //    nothing of it (nor of its index record), and what the files hold
  //    already is not written again.
  if (!WriteBaseHeader(true)) {
    Status = SquishErrFrameIo;
    return false;
  }
  return true;
}

bool SquishMessageBase::WriteHeader() {
  if (!Opened || (loaded_ != Loaded::kWhole && loaded_ != Loaded::kHeaderOnly) ||
      frame_offset_ < kHeaderSize) {
    return false;
  }
  uint8_t raw[kSquishXmsgSize];
  xmsg_.Encode(raw);
  if (!data_.WriteAt(static_cast<int64_t>(frame_offset_) + kFrameSize, raw, sizeof raw)) {
    Status = SquishErrFrameIo;
    return false;
  }
  std::memcpy(stored_xmsg_, raw, sizeof raw);
  return true;
}

bool SquishMessageBase::DeleteMessage() {
  if (!Opened || (loaded_ != Loaded::kWhole && loaded_ != Loaded::kHeaderOnly) ||
      frame_offset_ < kHeaderSize) {
    return false;
  }
  // The record must still be the message's own, so that no other
  // message's record is removed.
  const int32_t pos = message_index_pos_;
  IndexRecord on_disk;
  if (!ReadIndexAt(pos, on_disk) || on_disk.ofs != frame_offset_ ||
      on_disk.umsgid != message_record_.umsgid) {
    return false;
  }

  // 1. The index record goes first, so the message is never reachable
  //    through a frame that is already free. The records behind it move
  //    down, so the damage checks stop taking offsets from the index.
  if (!frames_.Detach() || !index_.Remove(pos)) {
    Status = SquishErrFrameIo;
    return false;
  }
  // SeekNext then reaches the record that followed the deleted one.
  if (index_pos_ >= pos) index_pos_ -= kRecordSize;
  loaded_ = Loaded::kNone;
  if (live_records_ > 0) --live_records_;

  // 2. The frame leaves the message chain and goes to the free chain.
  if (!Unlink(MessageChain(), frame_offset_, frame_header_)) return false;
  frame_header_.frame_type = kSquishFreeFrame;
  if (!Append(FreeChain(), frame_offset_, frame_header_)) return false;

  // The records a reader takes (the first num_msg) lost one only when the
  // record was among them; one behind them takes nothing from the count.
  if (static_cast<int64_t>(pos) < static_cast<int64_t>(base_header_.num_msg) * kRecordSize) {
    --base_header_.num_msg;
    if (base_header_.high_msg > 0) --base_header_.high_msg;
  }
  if (!WriteBaseHeader()) {
    Status = SquishErrFrameIo;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Lastread

int32_t SquishMessageBase::GetLastRead(int32_t user) {
  const int64_t at = SquishLastReadOffset(user);
  if (at < 0) return 0;
  std::unique_ptr<FileObject> file = OpenFileHook(ExistingName("SQL"), kModeReadOnly);
  if (!Usable(file.get()) || file->GetSize() < at + static_cast<int64_t>(kSquishLastReadSize)) {
    return 0;
  }
  uint8_t raw[kSquishLastReadSize];
  file->Seek(static_cast<int32_t>(at));
  file->Read(raw, sizeof raw);
  if (file->Status != FileObject::kOk) return 0;
  return static_cast<int32_t>(DecodeLastRead(raw));
}

void SquishMessageBase::SetLastRead(int32_t user, int32_t n) {
  const int64_t at = SquishLastReadOffset(user);
  if (at < 0) return;
  const std::string name = NewName("SQL");
  std::unique_ptr<FileObject> file = OpenFileHook(name, kModeWriteOnly);
  // Only a missing file is created, and only where nothing of the name is.
  if (!Usable(file.get()) && !PathExists(name)) file = OpenFileHook(name, kModeCreateNew);
  if (!Usable(file.get())) return;
  uint8_t raw[kSquishLastReadSize];
  EncodeLastRead(static_cast<uint32_t>(n), raw);
  file->Seek(static_cast<int32_t>(at));
  if (file->Status == FileObject::kOk) file->Write(raw, sizeof raw);
}

}  // namespace tolkar
