#include "msgbase/jam/jam_message_base.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "msgbase/jam/jam_index_rebuild.h"
#include "support/date_time.h"
#include "support/dir_ops.h"
#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "support/path.h"
#include "support/text.h"

namespace tolkar {

namespace {

// The .JHR, .JDX and .JDT files are held open read-write with writing
// denied to others; the .JLR file is opened without that restriction.
constexpr uint32_t kModeShared = DiskFile::kReadWrite | DiskFile::kDenyWrite;    // 0x2002
constexpr uint32_t kModeCreateShared = DiskFile::kCreate | DiskFile::kDenyWrite; // 0x2001
constexpr uint32_t kModeReadWrite = DiskFile::kReadWrite;                        // 2
constexpr uint32_t kModeCreateNew = DiskFile::kCreateNew;                        // 0x10

constexpr const char* kExtensions[] = {"JHR", "JDX", "JDT", "JLR"};

constexpr char kCR = '\r';
constexpr char kLF = '\n';

bool Failed(const JamFile& f) { return !f || f->Status != 0; }
bool Failed(const std::unique_ptr<FileObject>& f) { return !f || f->Status != 0; }

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Calls f(header, data, length) for every subfield of `area`, in order.
// A subfield is confined to the bytes of the area: data that would run
// past its end is cut there, and a head that does not fit is not taken.
template <typename F>
void ForEachSubfield(const uint8_t* area, std::size_t size, F&& f) {
  std::size_t o = 0;
  while (size - o >= kJamSubfieldHeaderSize) {
    JamSubfieldHeader head;
    head.Decode(area + o);
    const std::size_t start = o + kJamSubfieldHeaderSize;
    const std::size_t len = std::min<std::size_t>(head.DatLen, size - start);
    if (!f(head, reinterpret_cast<const char*>(area + start), len)) return;
    o = start + len;
  }
}

template <typename F>
void ForEachSubfield(const std::vector<uint8_t>& area, F&& f) {
  ForEachSubfield(area.data(), area.size(), std::forward<F>(f));
}

// The first 255 bytes of a subfield's data as a text value.
std::string SubfieldText(const char* data, std::size_t len) {
  return std::string(data, std::min(len, kMaxText));
}

// One row of the table by which a stored text line becomes a subfield.
struct LineRule {
  std::string_view prefix;
  uint16_t id;        // kDrop: the line is not stored
  std::size_t skip;   // characters before the data
};

constexpr uint16_t kDrop = 0xFFFF;

constexpr LineRule kLineRules[] = {
    {"\x01MSGID: ", JamMsgId, 8}, {"\x01REPLY: ", JamReplyId, 8}, {"\x01PID: ", JamPid, 6},
    {"\x01" "FLAGS: ", JamFlags, 8}, {"\x01Via ", JamTrace, 5},    {"SEEN-BY: ", JamSeenBy2D, 9},
    {"\x01PATH: ", JamPath2D, 7},  {"\x01INTL", kDrop, 0},         {"\x01" "FMPT", kDrop, 0},
    {"\x01TOPT", kDrop, 0},        {"\x01", JamFtsKludge, 1},
};

}  // namespace

JamMessageBase::JamMessageBase() = default;

JamMessageBase::~JamMessageBase() {
  CloseMessage();
  Close();
}

// ---------------------------------------------------------------------------
// Files

bool JamMessageBase::FilesOpen() const { return JhrFile && JdxFile && JdtFile && JlrFile; }

void JamMessageBase::SyncFiles() {
  for (FileObject* f : {JdxFile.get(), JdtFile.get(), JhrFile.get(), JlrFile.get()}) {
    if (f != nullptr) {
      f->ClearError();
      f->Flush();
    }
  }
}

void JamMessageBase::ReleaseFiles() {
  JdtFile.Reset();
  JdxFile.Reset();
  JhrFile.Reset();
  JlrFile.reset();
  Lock.reset();
}

std::string JamMessageBase::FileName(const char* ext) const {
  const std::string name = BasePath + ext;
  if (PathExists(name)) return name;  // the file layer finds it in any case
  // A missing file takes the case of an existing sibling: area.jlr beside
  // area.jhr, and the stem as it is spelled on disk.
  for (const char* other : kExtensions) {
    if (std::strcmp(other, ext) == 0) continue;
    const std::string sibling = BasePath + other;
    if (!PathExists(sibling)) continue;
    const std::string on_disk = ResolvePath(sibling);
    const std::size_t n = std::strlen(other);
    if (on_disk.size() < n) break;
    return on_disk.substr(0, on_disk.size() - n) + CaseLike(on_disk.substr(on_disk.size() - n), ext);
  }
  return name;
}

bool JamMessageBase::Exists(const std::string& path) {
  std::string base = ClipText(path);
  if (base.empty() || base.back() != '.') base += '.';
  return PathExists(base + "JHR") && PathExists(base + "JDT");
}

bool JamMessageBase::Open(const std::string& path) {
  if (JhrFile) Close();
  Notice.clear();
  BasePath = ClipText(path);
  if (BasePath.empty() || BasePath.back() != '.') BasePath += '.';

  if (!PathExists(BasePath + "JHR")) {
    Status = JamErrNoHeaderFile;
    return false;
  }
  if (!PathExists(BasePath + "JDT")) {
    Status = JamErrNoTextFile;
    return false;
  }

  auto fail = [this](int32_t status) {
    Status = status;
    ReleaseFiles();
    BasePath.clear();
    return false;
  };

  ReleaseFiles();
  const std::string jhr = FileName("JHR");
  JhrFile.Reset(OpenFileHook(jhr, kModeShared));
  if (Failed(JhrFile)) return fail(JamErrOpenHeader);
  // Nothing of the base is read or made before no other program can write
  // it.
  int lock_error = 0;
  Lock = LockWaiting(jhr, LockTarget::kFirstByte, lock_error);
  if (!Lock) return fail(JamErrLocked);
  // Asked only now: a program that makes a base holds the lock meanwhile.
  const bool jdx_missing = !PathExists(BasePath + "JDX");
  if (!jdx_missing) {
    JdxFile.Reset(OpenFileHook(FileName("JDX"), kModeShared));
    if (Failed(JdxFile)) return fail(JamErrOpenIndex);
  }
  JdtFile.Reset(OpenFileHook(FileName("JDT"), kModeShared));
  if (Failed(JdtFile)) return fail(JamErrOpenText);
  // A missing or unopenable lastread file is made anew.
  const std::string jlr = FileName("JLR");
  JlrFile = OpenFileHook(jlr, kModeReadWrite);
  if (Failed(JlrFile)) {
    JlrFile.reset();
    JlrFile = OpenFileHook(jlr, kModeCreateNew);
    if (Failed(JlrFile)) return fail(JamErrLastRead);
  }

  // A .JHR file too short for its base header is no base: every message
  // header stored into it would land where the base header is written back.
  if (JhrFile.Size() < static_cast<int32_t>(kJamBaseHeaderSize)) return fail(JamErrOpenHeader);
  std::array<uint8_t, kJamBaseHeaderSize> block{};
  JhrFile->Seek(0);
  JhrFile->Read(block.data(), kJamBaseHeaderSize);
  BaseHdr.Decode(block.data());

  jhr_open_size_ = std::max<int32_t>(JhrFile.Size(), 0);
  jdt_open_size_ = std::max<int32_t>(JdtFile.Size(), 0);
  entries_.Clear();
  extents_.Clear();
  extents_readable_ = true;
  dirty_ = false;
  active_ = BaseHdr.ActiveMsgs;
  count_noted_ = false;
  loaded_ = header_only_ = header_stored_ = false;
  ClearCurrent();
  if (!SettleIndex(jdx_missing)) return fail(Status);
  entries_.Clear(static_cast<uint32_t>(IndexRecords()));
  Opened = true;
  return true;
}

bool JamMessageBase::SettleIndex(bool missing) {
  if (missing) {
    JdxFile.Reset(OpenFileHook(FileName("JDX"), kModeCreateNew));
    if (Failed(JdxFile) || !RebuildIndex("was missing")) {
      Status = JamErrCreateIndex;
      return false;
    }
    return true;
  }
  // The whole index is read once, in the pieces the walk reads it in: one
  // that cannot be read is made anew. Whatever it holds is used as it
  // stands.
  const int32_t size = JdxFile.Size();
  bool readable = size >= 0;
  for (int64_t from = 0; readable && from < size; from += JdxFile.Capacity()) {
    readable = JdxFile.Fill(from, std::min<int64_t>(size, from + JdxFile.Capacity())) != nullptr;
  }
  if (readable) {
    const int32_t cut = size % static_cast<int32_t>(kJamIndexRecordSize);
    if (cut != 0) {
      AddNotice("the index ends in a cut record of " + std::to_string(cut) +
                " bytes; the next new message goes behind it");
    }
    return true;
  }
  JdxFile->ClearError();
  JdxFile.Forget();
  if (!RebuildIndex("could not be read")) {
    Status = JamErrOpenIndex;
    return false;
  }
  return true;
}

bool JamMessageBase::RebuildIndex(const char* why) {
  const int32_t jhr_size = JhrFile.Size();
  JamRebuiltIndex index;
  const bool read = jhr_size >= 0 &&
                    RebuildJamIndexFromHeaders(*JhrFile.get(), jhr_size, BaseHdr.BaseMsgNum, index);
  // The headers were read past the window.
  JhrFile->ClearError();
  JhrFile.Forget();
  if (!read) return false;
  std::vector<uint8_t> bytes(index.records.size() * kJamIndexRecordSize);
  for (std::size_t k = 0; k < index.records.size(); ++k) {
    index.records[k].Encode(bytes.data() + k * kJamIndexRecordSize);
  }
  dirty_ = true;
  const auto n = static_cast<uint32_t>(bytes.size());
  if (!JdxFile.WriteAt(0, bytes.data(), n) || !JdxFile.TruncateAt(static_cast<int32_t>(n))) {
    return false;
  }
  JdxFile->Flush();
  entries_.Clear();
  active_ = index.live;
  std::string text = "the index " + std::string(why) + "; it is made anew from " +
                     std::to_string(index.headers) +
                     " message headers: " + std::to_string(index.records.size()) + " entries, " +
                     std::to_string(index.live) + " of them live";
  if (index.left_out > 0) {
    text += ", " + std::to_string(index.left_out) + " headers numbered too far out left out";
  }
  AddNotice(text);
  return true;
}

void JamMessageBase::AddNotice(const std::string& text) {
  if (!Notice.empty()) Notice += "; ";
  Notice += text;
}

bool JamMessageBase::Create(const std::string& path) {
  if (JhrFile) Close();
  Notice.clear();
  BasePath = ClipText(path);
  if (BasePath.empty() || BasePath.back() != '.') BasePath += '.';
  ForceDirectories(ExtractDir(path));

  // The names are settled before anything is made, so that the case of
  // files already there decides the case of the new ones.
  std::string names[4];
  for (int i = 0; i < 4; ++i) names[i] = FileName(kExtensions[i]);

  auto fail = [this](int32_t status) {
    Status = status;
    ReleaseFiles();
    return false;
  };
  ReleaseFiles();
  JhrFile.Reset(OpenFileHook(names[0], kModeCreateShared));
  if (Failed(JhrFile)) return fail(JamErrCreateHeader);
  JdxFile.Reset(OpenFileHook(names[1], kModeCreateShared));
  if (Failed(JdxFile)) return fail(JamErrCreateIndex);
  JdtFile.Reset(OpenFileHook(names[2], kModeCreateShared));
  if (Failed(JdtFile)) return fail(JamErrCreateText);
  JlrFile = OpenFileHook(names[3], kModeCreateShared);
  if (Failed(JlrFile)) return fail(JamErrLastRead);
  int lock_error = 0;
  Lock = LockWaiting(names[0], LockTarget::kFirstByte, lock_error);
  if (!Lock) return fail(JamErrLocked);

  SyncFiles();
  jhr_open_size_ = static_cast<int32_t>(kJamBaseHeaderSize);
  jdt_open_size_ = 0;
  entries_.Clear();
  extents_.Clear();
  extents_readable_ = true;
  BaseHdr = JamBaseHeader();
  BaseHdr.Signature = kJamSignature;
  MsgDateTime now;
  GetNow(now);
  BaseHdr.DateCreated = DateTimeToUnix(now);
  BaseHdr.ModCounter = 0;
  BaseHdr.ActiveMsgs = 0;
  BaseHdr.PasswordCRC = kJamNoCrc;
  BaseHdr.BaseMsgNum = 1;
  std::array<uint8_t, kJamBaseHeaderSize> block{};
  BaseHdr.Encode(block.data());
  JhrFile.WriteAt(0, block.data(), kJamBaseHeaderSize);
  SyncFiles();
  dirty_ = false;
  active_ = 0;
  count_noted_ = false;
  loaded_ = header_only_ = header_stored_ = false;
  ClearCurrent();
  Opened = true;
  return true;
}

void JamMessageBase::Close() {
  Status = 0;
  if (!FilesOpen()) return;
  SyncFiles();
  // A session that wrote nothing leaves the base header as it found it,
  // whatever it says.
  if (dirty_) {
    BaseHdr.ActiveMsgs = CountLive();
    std::array<uint8_t, kJamBaseHeaderSize> block{};
    BaseHdr.Encode(block.data());
    if (!JhrFile.WriteAt(0, block.data(), kJamBaseHeaderSize)) Status = JamErrWrite;
  }
  JhrFile->Flush();
  JdxFile->Flush();
  JdtFile->Flush();
  JlrFile->Flush();
  ReleaseFiles();
  dirty_ = false;
  Opened = false;
}

JamMessageBase::IndexRead JamMessageBase::ReadIndexRecord(int64_t k, JamIndexRecord& rec) {
  const int64_t pos = k * kJamIndexRecordSize;
  // A failed file has no size and so holds no record, as GetSize reads.
  const int32_t size = JdxFile.Size();
  if (pos + kJamIndexRecordSize > size) return IndexRead::kNoRecord;
  const uint8_t* raw = nullptr;
  if (JdxFile.Holds(pos, kJamIndexRecordSize)) {
    raw = JdxFile.At(pos);
  } else {
    // The aligned block around it, so that a walk in either direction
    // reads each record once.
    const int64_t from = pos - pos % JdxFile.Capacity();
    raw = JdxFile.Fill(from, std::min<int64_t>(size, from + JdxFile.Capacity()));
    if (raw != nullptr) raw = JdxFile.At(pos);
  }
  if (raw == nullptr) return IndexRead::kFailed;
  rec.Decode(raw);
  return IndexRead::kRecord;
}

// ---------------------------------------------------------------------------
// Numbering and positioning

int64_t JamMessageBase::IndexRecords() {
  return std::max<int32_t>(JdxFile ? JdxFile.Size() : 0, 0) / kJamIndexRecordSize;
}

int64_t JamMessageBase::IndexSlots() {
  const int64_t size = std::max<int32_t>(JdxFile ? JdxFile.Size() : 0, 0);
  return (size + kJamIndexRecordSize - 1) / kJamIndexRecordSize;
}

JamNumbering JamMessageBase::Numbering() { return {BaseHdr.BaseMsgNum, IndexSlots()}; }

void JamMessageBase::SetCurrentAt(int64_t k) {
  Current = Numbering().NumberAt(k);
  current_is_zero_ = Current == 0;
}

void JamMessageBase::ClearCurrent() {
  Current = 0;
  current_is_zero_ = false;
}

int32_t JamMessageBase::CurrentNumber() { return Current; }
int32_t JamMessageBase::GetPosition() { return Current; }
int32_t JamMessageBase::MessageCount() { return active_; }
bool JamMessageBase::SeekFound() { return Current != 0 || current_is_zero_; }

void JamMessageBase::SetPosition(int32_t pos) {
  Current = pos;
  current_is_zero_ = pos == 0 && FilesOpen() && Numbering().PositionOf(0) < IndexSlots();
}

int32_t JamMessageBase::HighestNumber() { return Numbering().NumberAt(IndexSlots()); }

JamEntryStates::Kind JamMessageBase::KindAt(int64_t k) {
  using Kind = JamEntryStates::Kind;
  // No whole record: nothing is there (and nothing is kept, the index may
  // grow).
  if (k < 0 || k >= IndexRecords()) return Kind::kDeleted;
  const auto pos = static_cast<uint32_t>(k);
  const Kind known = entries_.KindAt(pos);
  if (known != Kind::kUnknown) return known;
  JamIndexRecord rec;
  const IndexRead read = ReadIndexRecord(k, rec);
  // An entry that cannot be read is a damaged message: loading it reports
  // the failure. It is asked again next time.
  if (read == IndexRead::kFailed) return Kind::kExists;
  if (read == IndexRead::kNoRecord) return Kind::kDeleted;
  Kind kind = Kind::kExists;
  if (rec.HdrOffset == kJamDeletedOffset) {
    kind = Kind::kDeleted;
  } else {
    // A header outside the file is a damaged message; one inside it is
    // looked at for MSG_DELETED.
    const int32_t limit = HeaderLimit(k);
    if (rec.HdrOffset >= static_cast<int32_t>(kJamBaseHeaderSize) && limit >= 0 &&
        static_cast<int64_t>(rec.HdrOffset) + kJamMsgHeaderSize <= limit) {
      uint32_t sub = 0;
      const uint8_t* bytes = ReadHeaderBytes(rec.HdrOffset, limit, sub);
      if (bytes == nullptr) return Kind::kExists;
      if ((GetLe32(bytes + JamMsgHeader::kAttributeOffset) & MSG_DELETED) != 0) {
        kind = Kind::kDeleted;
      }
    }
  }
  entries_.SetKind(pos, kind);
  return kind;
}

int64_t JamMessageBase::FindExisting(int64_t k, bool forwards) {
  const int64_t records = IndexRecords();
  if (forwards) {
    for (; k < records; ++k) {
      if (KindAt(k) == JamEntryStates::Kind::kExists) return k;
    }
    NoteCountOnceKnown();
    return -1;
  }
  for (k = std::min(k, records - 1); k >= 0; --k) {
    if (KindAt(k) == JamEntryStates::Kind::kExists) return k;
  }
  return -1;
}

int32_t JamMessageBase::CountLive() {
  int32_t live = 0;
  const int64_t records = IndexRecords();
  for (int64_t k = 0; k < records; ++k) {
    if (KindAt(k) == JamEntryStates::Kind::kExists) ++live;
  }
  return live;
}

void JamMessageBase::NoteCountOnceKnown() {
  if (count_noted_ || entries_.Known() < IndexRecords()) return;
  count_noted_ = true;
  const auto live = static_cast<int32_t>(entries_.Existing());
  if (live == active_) return;
  AddNotice("the base header counts " + std::to_string(active_) + " active messages, the index " +
            std::to_string(live) + " live ones");
}

void JamMessageBase::WriteCountsOnceKnown() {
  if (entries_.Known() < IndexRecords()) return;
  BaseHdr.ActiveMsgs = static_cast<int32_t>(entries_.Existing());
  std::array<uint8_t, kJamBaseHeaderSize> block{};
  BaseHdr.Encode(block.data());
  // ModCounter and ActiveMsgs, side by side; Close writes the whole header
  // again and reports a failure there.
  constexpr uint32_t kCountsAt = 8;
  if (!JhrFile.WriteAt(kCountsAt, block.data() + kCountsAt, 8)) JhrFile->ClearError();
}

void JamMessageBase::SeekFrom(int32_t n) {
  const int64_t k = FilesOpen() ? Numbering().ForwardStart(n) : -1;
  const int64_t found = k < 0 ? -1 : FindExisting(k, true);
  if (found < 0) {
    ClearCurrent();
  } else {
    SetCurrentAt(found);
  }
}

void JamMessageBase::SeekNext() {
  if (!SeekFound() || !FilesOpen() || Numbering().PositionOf(Current) >= IndexSlots()) {
    // From a number the base does not have, as a seek from the next one.
    SeekFrom(static_cast<int32_t>(static_cast<uint32_t>(Current) + 1));
    return;
  }
  const int64_t found = FindExisting(Numbering().PositionOf(Current) + 1, true);
  if (found < 0) {
    ClearCurrent();
  } else {
    SetCurrentAt(found);
  }
}

void JamMessageBase::SeekPrior() {
  const int64_t k = SeekFound() && FilesOpen() ? Numbering().BackwardStart(Current) : -1;
  const int64_t found = k < 0 ? -1 : FindExisting(k, false);
  if (found < 0) {
    ClearCurrent();
  } else {
    SetCurrentAt(found);
  }
}

bool JamMessageBase::MessageExists(int32_t n) {
  if (!FilesOpen()) return false;
  return KindAt(Numbering().PositionOf(n)) == JamEntryStates::Kind::kExists;
}

int32_t JamMessageBase::HeaderLimit(int64_t k) {
  return entries_.Stored(static_cast<uint32_t>(k)) ? JhrFile.Size() : jhr_open_size_;
}

int32_t JamMessageBase::TextLimit(int64_t k) {
  return entries_.Stored(static_cast<uint32_t>(k)) ? JdtFile.Size() : jdt_open_size_;
}

// ---------------------------------------------------------------------------
// Lastread records

int32_t JamMessageBase::GetLastRead(int32_t user) {
  if (!FilesOpen()) return 0;
  SyncFiles();
  const int32_t count = JlrFile->GetSize() / static_cast<int32_t>(kJamLastReadSize);
  JlrFile->Seek(0);
  std::array<uint8_t, kJamLastReadSize> raw{};
  for (int32_t i = 0; i < count; ++i) {
    JlrFile->Read(raw.data(), kJamLastReadSize);
    if (JlrFile->Status != 0) break;
    JamLastRead rec;
    rec.Decode(raw.data());
    if (rec.UserID == user) return rec.HighReadMsg;
  }
  return 0;
}

void JamMessageBase::SetLastRead(int32_t user, int32_t n) {
  if (!FilesOpen()) return;
  SyncFiles();
  const int32_t count = JlrFile->GetSize() / static_cast<int32_t>(kJamLastReadSize);
  JlrFile->Seek(0);
  std::array<uint8_t, kJamLastReadSize> raw{};
  for (int32_t i = 0; i < count; ++i) {
    JlrFile->Read(raw.data(), kJamLastReadSize);
    if (JlrFile->Status != 0) return;
    JamLastRead rec;
    rec.Decode(raw.data());
    if (rec.UserID == user) {
      rec.LastReadMsg = n;
      rec.HighReadMsg = n;
      rec.Encode(raw.data());
      JlrFile->Seek(i * static_cast<int32_t>(kJamLastReadSize));
      JlrFile->Write(raw.data(), kJamLastReadSize);
      return;
    }
  }
  // A new record goes after the last whole one, so that the records stay
  // aligned even behind a cut one.
  JamLastRead rec;
  rec.UserCRC = static_cast<uint32_t>(user);
  rec.UserID = user;
  rec.LastReadMsg = n;
  rec.HighReadMsg = n;
  rec.Encode(raw.data());
  JlrFile->Seek(count * static_cast<int32_t>(kJamLastReadSize));
  JlrFile->Write(raw.data(), kJamLastReadSize);
}

// ---------------------------------------------------------------------------
// Subfields

bool JamMessageBase::GetSubfield(int32_t i, uint32_t& id, std::string& data) const {
  int32_t k = 0;
  bool found = false;
  ForEachSubfield(Subfields, [&](const JamSubfieldHeader& head, const char* p, std::size_t len) {
    if (++k != i) return true;
    id = JamSubfieldId(head.LoID, head.HiID);
    data = SubfieldText(p, len);
    found = true;
    return false;
  });
  return found;
}

void JamMessageBase::AppendSubfield(uint16_t lo, uint16_t hi, const char* data, uint32_t len) {
  std::array<uint8_t, kJamSubfieldHeaderSize> head_bytes{};
  JamSubfieldHeader head;
  head.LoID = lo;
  head.HiID = hi;
  head.DatLen = len;
  head.Encode(head_bytes.data());
  Subfields.insert(Subfields.end(), head_bytes.begin(), head_bytes.end());
  Subfields.insert(Subfields.end(), data, data + len);
  Hdr.SubfieldLen = static_cast<int32_t>(Subfields.size());
}

bool JamMessageBase::AddSubfield(uint16_t id, const std::string& data) {
  const std::string d = ClipText(data);
  if (subfields_full_ ||
      Subfields.size() + kJamSubfieldHeaderSize + d.size() > kJamSubfieldArea) {
    // This one and every one after it are left out.
    subfields_full_ = true;
    return false;
  }
  AppendSubfield(id, 0, d.data(), static_cast<uint32_t>(d.size()));
  return true;
}

// ---------------------------------------------------------------------------
// Loading

void JamMessageBase::ClearFields() {
  subfields_full_ = false;
  ClearAddress(OrigAddr);
  ClearAddress(DestAddr);
  MsgFrom.clear();
  MsgTo.clear();
  MsgSubject.clear();
  had_oaddress_ = had_daddress_ = false;
  oaddress_data_.clear();
  daddress_data_.clear();
  kept_.clear();
}

const uint8_t* JamMessageBase::ReadHeaderBytes(int32_t pos, int32_t limit, uint32_t& sub) {
  // The subfields are read only as far as SubfieldLen, the end of the
  // subfield area and `limit` all reach.
  const uint32_t room =
      std::min<uint32_t>(static_cast<uint32_t>(limit - pos), kJamHeaderBufferSize) -
      kJamMsgHeaderSize;
  auto subfield_bytes = [room](const uint8_t* fixed) {
    const auto len = static_cast<int32_t>(GetLe32(fixed + 8));
    return len <= 0 ? 0 : std::min(static_cast<uint32_t>(len), room);
  };
  if (JhrFile.Holds(pos, kJamMsgHeaderSize)) {
    sub = subfield_bytes(JhrFile.At(pos));
    if (JhrFile.Holds(pos, kJamMsgHeaderSize + sub)) return JhrFile.At(pos);
  }
  if (!JhrFile.FollowsOn(pos)) {
    // A random access: the fixed header, then the subfield area it
    // announces, and nothing more.
    const uint8_t* fixed = JhrFile.Fill(pos, pos + static_cast<int64_t>(kJamMsgHeaderSize));
    if (fixed == nullptr) return nullptr;
    sub = subfield_bytes(fixed);
    if (sub > 0 && !JhrFile.Extend(static_cast<int64_t>(pos) + kJamMsgHeaderSize + sub)) {
      return nullptr;
    }
    return JhrFile.At(pos);
  }
  // Reading moves on through the file: the window from here. It holds the
  // largest header there can be.
  const uint8_t* bytes =
      JhrFile.Fill(pos, std::min<int64_t>(limit, static_cast<int64_t>(pos) + JhrFile.Capacity()));
  if (bytes == nullptr) return nullptr;
  sub = subfield_bytes(bytes);
  return bytes;
}

const uint8_t* JamMessageBase::ReadTextBytes(int32_t pos, uint32_t len, int32_t limit) {
  if (JdtFile.Holds(pos, len)) return JdtFile.At(pos);
  const int64_t end = JdtFile.FollowsOn(pos)
                          ? std::min<int64_t>(limit, static_cast<int64_t>(pos) + JdtFile.Capacity())
                          : static_cast<int64_t>(pos) + len;
  return JdtFile.Fill(pos, end);
}

bool JamMessageBase::LoadHeader() {
  loaded_ = false;
  header_only_ = false;
  header_stored_ = false;
  if (!FilesOpen()) {
    Status = JamErrRead;
    return false;
  }
  const int64_t k = Numbering().PositionOf(Current);
  if (k >= IndexRecords()) {
    Status = JamErrRead;
    return false;
  }
  IdxPos = static_cast<int32_t>(k * kJamIndexRecordSize);
  JamIndexRecord rec;
  if (ReadIndexRecord(k, rec) != IndexRead::kRecord) {
    Status = JamErrRead;
    return false;
  }
  IdxRec = rec;

  // A header stored during this run is read from the files as they are
  // now. Any other lies in the files as they were opened, and is read only
  // from them: an offset that ran into the copies appended since would
  // pass one message off as another. The whole fixed header must fit,
  // behind the base header (a header inside it would be overwritten when
  // the base is closed).
  const int32_t jhr_size = HeaderLimit(k);
  if (IdxRec.HdrOffset < static_cast<int32_t>(kJamBaseHeaderSize) || jhr_size < 0 ||
      static_cast<int64_t>(IdxRec.HdrOffset) + kJamMsgHeaderSize > jhr_size) {
    Status = JamErrBadHdrOffset;
    return false;
  }
  HdrPos = IdxRec.HdrOffset;
  uint32_t sub = 0;
  const uint8_t* bytes = ReadHeaderBytes(HdrPos, jhr_size, sub);
  if (bytes == nullptr) {
    Status = JamErrRead;
    return false;
  }
  JamMsgHeader header;
  header.Decode(bytes);
  // Subfields that run on past the end of the file are read as far as it
  // goes; what is appended to it later would be read with them.
  header_runs_past_end_ =
      header.SubfieldLen > 0 &&
      static_cast<int64_t>(HdrPos) + kJamMsgHeaderSize + header.SubfieldLen > jhr_size;
  // A deleted message names no message any more, as a deleted entry does.
  if ((header.Attribute & MSG_DELETED) != 0) {
    entries_.SetKind(static_cast<uint32_t>(k), JamEntryStates::Kind::kDeleted);
    Status = JamErrBadHdrOffset;
    return false;
  }
  entries_.SetKind(static_cast<uint32_t>(k), JamEntryStates::Kind::kExists);
  // Its text, likewise, must lie wholly in the .JDT file as it is now or
  // as it was. A text that ran on past that end would take in whatever
  // follows, the copies stored during this run among them, and every store
  // of the message would append them once more.
  const int32_t text_end = TextLimit(k);
  if (header.TxtOffset < 0 || header.TxtLen < 0 || text_end < 0 ||
      static_cast<int64_t>(header.TxtOffset) + header.TxtLen > text_end) {
    Status = JamErrBadTxtOffset;
    return false;
  }
  text_limit_ = text_end;
  Hdr = header;
  Subfields.assign(bytes + kJamMsgHeaderSize, bytes + kJamMsgHeaderSize + sub);
  ClearFields();

  ForEachSubfield(Subfields, [&](const JamSubfieldHeader& head, const char* p, std::size_t dl) {
    const std::size_t text_len = std::min(dl, kMaxText);
    const uint32_t id = JamSubfieldId(head.LoID, head.HiID);
    switch (id) {
      case JamOAddress:
        ParseAddress(SubfieldText(p, dl), OrigAddr);
        had_oaddress_ = true;
        oaddress_data_.assign(p, dl);
        break;
      case JamDAddress:
        ParseAddress(SubfieldText(p, dl), DestAddr);
        had_daddress_ = true;
        daddress_data_.assign(p, dl);
        break;
      case JamSenderName:
        MsgFrom.assign(p, text_len);
        break;
      case JamReceiverName:
        MsgTo.assign(p, text_len);
        break;
      case JamSubject:
        MsgSubject.assign(p, text_len);
        break;
      case JamEnclosedFile:
      case JamEnclosedFreq:
        // Only with its attribute is it the subject; otherwise it is kept
        // as it was.
        if (HasAttribute(id == JamEnclosedFile ? AttrFileAttached : AttrFileRequest)) {
          MsgSubject.assign(p, text_len);
        } else {
          kept_.push_back({head.LoID, head.HiID, std::string(p, dl)});
        }
        break;
      default:
        if (!JamSubfieldInterpreted(id))
          kept_.push_back({head.LoID, head.HiID, std::string(p, dl)});
        break;
    }
    return true;
  });
  loaded_orig_ = OrigAddr;
  loaded_dest_ = DestAddr;
  loaded_ = true;
  header_stored_ = true;
  stored_hdr_ = Hdr;
  names_changed_ = false;
  return true;
}

namespace {

// Appends one text line as WriteLine stores it: prefix and data cut to 255
// bytes together, then at a NUL, then one CR.
void AppendLine(std::string& out, std::string_view prefix, const char* data, std::size_t len) {
  std::string_view d(data, std::min({len, kMaxText, kMaxText - prefix.size()}));
  const std::size_t nul = d.find('\0');
  if (nul != std::string_view::npos) d = d.substr(0, nul);
  out.append(prefix).append(d).push_back(kCR);
}

// Whether a text of `size` bytes whose last bytes are `before_last` (looked
// at only when size >= 2) and `last` ends with a line end.
bool EndsLine(int64_t size, char before_last, char last) {
  return last == kCR || last == '\0' || (last == kLF && size >= 2 && before_last == kCR);
}

}  // namespace

void JamMessageBase::SubfieldLines(std::string& lead, std::string& trail,
                                   std::vector<uint32_t>& trail_ends) {
  static constexpr std::string_view kTrailingPrefixes[] = {"\x01Via ", "SEEN-BY: ", "\x01PATH: "};
  trail_refs_.clear();
  ForEachSubfield(Subfields, [&](const JamSubfieldHeader& head, const char* p, std::size_t len) {
    std::string_view prefix;
    switch (JamSubfieldId(head.LoID, head.HiID)) {
      case JamMsgId: prefix = "\x01MSGID: "; break;
      case JamReplyId: prefix = "\x01REPLY: "; break;
      case JamPid: prefix = "\x01PID: "; break;
      case JamFtsKludge: prefix = "\x01"; break;
      case JamFlags: prefix = "\x01" "FLAGS: "; break;
      case JamTrace: trail_refs_.push_back({0, p, len}); return true;
      case JamSeenBy2D: trail_refs_.push_back({1, p, len}); return true;
      case JamPath2D: trail_refs_.push_back({2, p, len}); return true;
      default: return true;
    }
    AppendLine(lead, prefix, p, len);
    return true;
  });
  // All Via lines, then all SEEN-BY lines, then all PATH lines.
  for (uint8_t kind = 0; kind < 3; ++kind) {
    for (const TrailRef& ref : trail_refs_) {
      if (ref.kind != kind) continue;
      AppendLine(trail, kTrailingPrefixes[kind], ref.data, ref.len);
      trail_ends.push_back(static_cast<uint32_t>(trail.size()));
    }
  }
}

void JamMessageBase::WriteTrailingLines() {
  if (trail_ends_.empty()) return;
  // A body whose last line has no line end would swallow the first
  // trailing line; that line starts on a line of its own.
  const int32_t size = TextSize();
  if (size > 0) {
    char tail[2] = {0, 0};
    const int32_t from = size >= 2 ? size - 2 : size - 1;
    TextSeek(from);
    TextRead(tail, static_cast<uint16_t>(size - from));
    const char last = size >= 2 ? tail[1] : tail[0];
    TextSeek(size);
    if (!EndsLine(size, tail[0], last)) TextWrite(&kCR, 1);
  }
  uint32_t start = 0;
  for (const uint32_t end : trail_ends_) {
    Text->Write(trail_scratch_.data() + start, end - start);
    start = end;
  }
}

bool JamMessageBase::OpenMessage() {
  if (HasText()) CloseMessage();
  SyncFiles();
  if (!LoadHeader()) return false;
  SetText(NewMemoryFileHook(kTextSizeHint));
  // The text is put together in stored_text_, which then stays what the
  // message loaded as: the base of the next store's comparison.
  std::string& text = stored_text_;
  text.clear();
  trail_scratch_.clear();
  trail_ends_.clear();
  SubfieldLines(text, trail_scratch_, trail_ends_);

  // The body: TxtLen bytes at TxtOffset, checked to lie in the file. A
  // failed read leaves no message: a body of whatever the failed read gave
  // would be stored in place of the real one with the next WriteMessage.
  auto failed = [this]() {
    ReleaseText();
    loaded_ = false;
    header_stored_ = false;
    Status = JamErrRead;
    return false;
  };
  const auto body = static_cast<uint32_t>(Hdr.TxtLen);
  if (body <= JdtFile.Capacity()) {
    // The whole text is put together and goes into the text object at once.
    if (body > 0) {
      const uint8_t* bytes = ReadTextBytes(Hdr.TxtOffset, body, text_limit_);
      if (bytes == nullptr) return failed();
      text.append(reinterpret_cast<const char*>(bytes), body);
    }
    if (!trail_ends_.empty()) {
      const std::size_t size = text.size();
      if (size > 0 && !EndsLine(static_cast<int64_t>(size), size >= 2 ? text[size - 2] : '\0',
                                text[size - 1])) {
        text.push_back(kCR);
      }
      text.append(trail_scratch_);
    }
    if (!text.empty()) Text->Write(text.data(), static_cast<uint32_t>(text.size()));
    TextSeek(0);
    return true;
  }

  // A text longer than the window is read in pieces of it, each put into
  // the text object as it comes; one that the text object cannot take
  // (past 2 GiB) is left out whole, as a copy into it would be, and the
  // message then counts as loaded without its body.
  if (!text.empty()) Text->Write(text.data(), static_cast<uint32_t>(text.size()));
  JdtFile->Seek(Hdr.TxtOffset);
  if (JdtFile->Status != 0) {
    JdtFile.Forget();
    return failed();
  }
  if (static_cast<uint64_t>(TextPos()) + body <= 0x7FFFFFFFu) {
    std::vector<char> piece(JdtFile.Capacity());
    for (uint32_t done = 0; done < body;) {
      const uint32_t n = std::min(body - done, JdtFile.Capacity());
      JdtFile->Read(piece.data(), n);
      if (JdtFile->Status != 0) {
        JdtFile.Forget();
        return failed();
      }
      Text->Write(piece.data(), n);
      done += n;
    }
  } else {
    header_only_ = true;
  }
  WriteTrailingLines();
  ReadWholeText(stored_text_);
  TextSeek(0);
  return true;
}

bool JamMessageBase::OpenMessageHeader() {
  if (HasText()) CloseMessage();
  SyncFiles();
  if (!LoadHeader()) return false;
  SetText(NewMemoryFileHook(kTextSizeHint));
  std::string& lead = stored_text_;
  lead.clear();
  trail_scratch_.clear();
  trail_ends_.clear();
  SubfieldLines(lead, trail_scratch_, trail_ends_);
  if (!lead.empty()) Text->Write(lead.data(), static_cast<uint32_t>(lead.size()));
  header_only_ = true;
  TextSeek(0);
  return true;
}

bool JamMessageBase::CloseMessage() {
  if (!HasText()) return false;
  ReleaseText();
  return true;
}

// ---------------------------------------------------------------------------
// Accessors

std::string JamMessageBase::GetFrom() { return MsgFrom; }
std::string JamMessageBase::GetTo() { return MsgTo; }
std::string JamMessageBase::GetSubject() { return MsgSubject; }
namespace {

// Sets `field` to `value` cut to 255 bytes; `changed` learns whether that
// made a difference.
void SetText255(std::string& field, const std::string& value, bool& changed) {
  std::string now = ClipText(value);
  if (now == field) return;
  field = std::move(now);
  changed = true;
}

}  // namespace

void JamMessageBase::SetFrom(const std::string& name) { SetText255(MsgFrom, name, names_changed_); }
void JamMessageBase::SetTo(const std::string& name) { SetText255(MsgTo, name, names_changed_); }
void JamMessageBase::SetSubject(const std::string& subject) {
  SetText255(MsgSubject, subject, names_changed_);
}

void JamMessageBase::GetOrigAddress(FidoAddress& addr) {
  addr = OrigAddr;
  MessageBase::GetOrigAddress(addr);
}

void JamMessageBase::GetDestAddress(FidoAddress& addr) {
  addr = DestAddr;
  MessageBase::GetDestAddress(addr);
}

void JamMessageBase::GetAddresses(FidoAddress& orig, FidoAddress& dest) {
  orig = OrigAddr;
  dest = DestAddr;
  MessageBase::GetAddresses(orig, dest);
}

bool JamMessageBase::HasAttribute(uint32_t mask) {
  uint32_t bit = 0;
  return MapJamAttribute(mask, bit) && (Hdr.Attribute & bit) != 0;
}

void JamMessageBase::SetAttribute(uint32_t mask, bool on) {
  uint32_t bit = 0;
  if (!MapJamAttribute(mask, bit)) return;
  if (on) {
    Hdr.Attribute |= bit;
  } else {
    Hdr.Attribute &= ~bit;
  }
}

void JamMessageBase::GetDateWritten(MsgDateTime& when) { UnixToDateTime(Hdr.DateWritten, when); }
void JamMessageBase::GetDateArrived(MsgDateTime& when) { UnixToDateTime(Hdr.DateProcessed, when); }
void JamMessageBase::SetDateWritten(const MsgDateTime& when) { Hdr.DateWritten = DateTimeToUnix(when); }
void JamMessageBase::SetDateArrived(const MsgDateTime& when) { Hdr.DateProcessed = DateTimeToUnix(when); }

// ---------------------------------------------------------------------------
// Writing

bool JamMessageBase::StartNewMessage() {
  if (!FilesOpen()) {
    ReleaseText();
    return false;
  }
  SyncFiles();
  // The new message takes the position after the last one of the index
  // file (a cut record there holds a position too); its number follows
  // from that position, so that it agrees with the entry even when an
  // earlier started message was never stored, and no message that had a
  // number ever gave it up.
  const int32_t jdx_size = JdxFile.Size();
  const int64_t slots =
      (static_cast<int64_t>(jdx_size) + kJamIndexRecordSize - 1) / kJamIndexRecordSize;
  if (jdx_size < 0 || (slots + 2) * kJamIndexRecordSize >
                          static_cast<int64_t>(std::numeric_limits<int32_t>::max())) {
    ReleaseText();
    Status = JamErrWrite;
    return false;
  }
  SetCurrentAt(slots);

  Hdr = JamMsgHeader();
  Subfields.clear();
  ClearFields();
  loaded_ = false;
  header_only_ = false;
  header_stored_ = false;

  IdxRec.UserCRC = kJamNoCrc;
  IdxRec.HdrOffset = kJamDeletedOffset;
  Hdr.Signature = kJamSignature;
  Hdr.Revision = 1;
  Hdr.MSGIDcrc = kJamNoCrc;
  Hdr.REPLYcrc = kJamNoCrc;
  Hdr.PasswordCRC = kJamNoCrc;
  Hdr.MessageNumber = static_cast<uint32_t>(Current);
  // A new message carries the type of the area it is written into (a
  // loaded one keeps the bits it was stored with).
  if (HasTypeFlag(TypeLocal)) Hdr.Attribute |= MSG_TYPELOCAL;
  if (HasTypeFlag(TypeEchomail)) Hdr.Attribute |= MSG_TYPEECHO;
  if (HasTypeFlag(TypeNetmail)) Hdr.Attribute |= MSG_TYPENET;
  IdxPos = static_cast<int32_t>(slots * kJamIndexRecordSize);

  MsgDateTime now;
  GetNow(now);
  SetDateWritten(now);
  SetText(NewMemoryFileHook(kTextSizeHint));
  StampDates();
  return true;
}

void JamMessageBase::AddressesFromLines(const std::vector<std::string_view>& lines,
                                        bool skip_msgid, FidoAddress& orig, FidoAddress& dest) {
  // As the shared scan of the control lines reads them: the first line and
  // every line that begins with 0x01, each as a text value.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view view = lines[i];
    if (i != 0 && (view.empty() || view[0] != '\x01')) continue;
    const std::string line = ClipText(std::string(view));
    if (!skip_msgid || !StartsWith(line, "\x01MSGID:")) ParseOrigLine(line, orig);
    ParseDestLine(line, dest);
  }
}

void JamMessageBase::ReadWholeText(std::string& out) {
  const int32_t size = std::max(TextSize(), 0);
  out.assign(static_cast<std::size_t>(size), '\0');
  TextSeek(0);
  if (size > 0) Text->Read(out.data(), static_cast<uint32_t>(size));
  TextSeek(0);
}

void JamMessageBase::RememberStored(std::string text) {
  stored_hdr_ = Hdr;
  stored_text_ = std::move(text);
  names_changed_ = false;
  header_runs_past_end_ = false;
  header_stored_ = true;
}

bool JamMessageBase::ChangedSinceStored(const std::string& text) const {
  JamMsgHeader now = Hdr;
  now.Attribute = stored_hdr_.Attribute;
  return names_changed_ || !(now == stored_hdr_) || text != stored_text_;
}

bool JamMessageBase::WriteMessage() {
  if (!FilesOpen() || !HasText() || IdxPos < 0) {
    Status = JamErrWrite;
    return false;
  }
  SyncFiles();
  std::string text;
  ReadWholeText(text);
  // A header whose subfields run past the end of the file would take in
  // what is appended behind it: it is replaced by a whole copy, also when
  // nothing changed.
  if (header_stored_ && !header_runs_past_end_ && !ChangedSinceStored(text)) {
    return StoreAttributeInPlace(std::move(text));
  }
  // Without its body the text cannot make a whole new copy.
  if (header_only_) {
    Status = JamErrWrite;
    return false;
  }
  return StoreNewCopy(std::move(text));
}

bool JamMessageBase::OwnsHeaderBytes(int64_t k, int32_t header_pos, int32_t from, int32_t to) {
  if (header_pos >= jhr_open_size_) return true;
  if (!extents_.Built() && extents_readable_) {
    // Every entry that names a header that was there, as it is read.
    const int64_t records = IndexRecords();
    for (int64_t p = 0; p < records && extents_readable_; ++p) {
      JamIndexRecord rec;
      const IndexRead read = ReadIndexRecord(p, rec);
      if (read != IndexRead::kRecord) {
        extents_readable_ = read == IndexRead::kNoRecord;
        continue;
      }
      if (rec.HdrOffset < static_cast<int32_t>(kJamBaseHeaderSize) ||
          static_cast<int64_t>(rec.HdrOffset) + kJamMsgHeaderSize > jhr_open_size_) {
        continue;  // deleted, damaged, or stored during this session
      }
      uint32_t sub = 0;
      if (ReadHeaderBytes(rec.HdrOffset, jhr_open_size_, sub) == nullptr) {
        extents_readable_ = false;
        continue;
      }
      extents_.Add(static_cast<uint32_t>(p), rec.HdrOffset, kJamMsgHeaderSize + sub);
    }
    extents_.Finish();
  }
  return extents_readable_ && !extents_.SharedWithOther(static_cast<uint32_t>(k), from, to);
}

bool JamMessageBase::StoreAttributeInPlace(std::string text) {
  if (Hdr.Attribute == stored_hdr_.Attribute) return true;
  const int32_t at = HdrPos + static_cast<int32_t>(JamMsgHeader::kAttributeOffset);
  if (!OwnsHeaderBytes(IdxPos / static_cast<int32_t>(kJamIndexRecordSize), HdrPos, at, at + 4)) {
    return StoreNewCopy(std::move(text));
  }
  dirty_ = true;
  std::array<uint8_t, 4> raw{};
  PutLe32(raw.data(), Hdr.Attribute);
  if (!JhrFile.WriteAt(at, raw.data(), 4)) {
    // A write torn on the way is put back as it was.
    JhrFile->ClearError();
    PutLe32(raw.data(), stored_hdr_.Attribute);
    JhrFile.WriteAt(at, raw.data(), 4);
    Status = JamErrWrite;
    return false;
  }
  stored_hdr_.Attribute = Hdr.Attribute;
  ++BaseHdr.ModCounter;
  JhrFile->Flush();
  return true;
}

void JamMessageBase::CutBack(int32_t jdx_size, int32_t jhr_size, int32_t jdt_size) {
  const std::pair<JamFile*, int32_t> files[] = {
      {&JdxFile, jdx_size}, {&JhrFile, jhr_size}, {&JdtFile, jdt_size}};
  for (const auto& [file, size] : files) {
    (*file)->ClearError();
    file->Forget();
    if (file->Size() > size) file->TruncateAt(size);
  }
}

bool JamMessageBase::StoreNewCopy(std::string all) {
  auto fail = [this]() {
    Status = JamErrWrite;
    return false;
  };
  Subfields.clear();
  Hdr.SubfieldLen = 0;
  subfields_full_ = false;

  // The text, cut into lines once: lines end at CR or NUL, and a LF right
  // after a CR belongs to the line end. LF bytes at the start of a line are
  // dropped as well: stored after a CR, the next load would take the first
  // of them for part of that line end, so that every store of the message
  // would lose one more.
  std::vector<std::string_view> lines;
  for (std::size_t p = 0; p < all.size();) {
    while (p < all.size() && all[p] == kLF) ++p;
    std::size_t end = p;
    while (end < all.size() && all[end] != kCR && all[end] != '\0') ++end;
    if (p == all.size()) break;  // nothing but LF bytes were left
    lines.emplace_back(all.data() + p, end - p);
    p = end;
    if (p < all.size()) ++p;
  }

  // A new message takes its addresses from its control lines. A loaded one
  // starts from those it was read with; INTL, FMPT and TOPT lines still
  // override them, its MSGID line does not.
  FidoAddress orig, dest;
  if (loaded_) {
    orig = OrigAddr;
    dest = DestAddr;
  }
  AddressesFromLines(lines, loaded_, orig, dest);
  OrigAddr = orig;
  DestAddr = dest;

  AddSubfield(JamSenderName, MsgFrom);
  // A loaded message keeps its address subfields as they were (or their
  // absence) unless a control line of its text gives another address.
  if (!loaded_ || orig != loaded_orig_) {
    AddSubfield(JamOAddress, FormatAddress4D(orig));
  } else if (had_oaddress_ && !subfields_full_ &&
             Subfields.size() + kJamSubfieldHeaderSize + oaddress_data_.size() <= kJamSubfieldArea) {
    AppendSubfield(JamOAddress, 0, oaddress_data_.data(), static_cast<uint32_t>(oaddress_data_.size()));
  }
  AddSubfield(JamReceiverName, MsgTo);
  if (!loaded_ || dest != loaded_dest_) {
    // A message without a destination repeats its origin there, except in
    // an echomail area, where it would name this system as the addressee.
    const FidoAddress none{};
    if (CompareAddress(dest, none) != 0) {
      AddSubfield(JamDAddress, FormatAddress4D(dest));
    } else if (loaded_ || !HasTypeFlag(TypeEchomail)) {
      AddSubfield(JamDAddress, FormatAddress4D(orig));
    }
  } else if (had_daddress_ && !subfields_full_ &&
             Subfields.size() + kJamSubfieldHeaderSize + daddress_data_.size() <= kJamSubfieldArea) {
    AppendSubfield(JamDAddress, 0, daddress_data_.data(), static_cast<uint32_t>(daddress_data_.size()));
  }
  if (!MsgSubject.empty()) AddSubfield(JamSubject, MsgSubject);
  if (HasAttribute(AttrFileAttached)) AddSubfield(JamEnclosedFile, MsgSubject);
  if (HasAttribute(AttrFileRequest)) AddSubfield(JamEnclosedFreq, MsgSubject);

  // Control lines become subfields, the others the body; a body line is
  // kept whole, however long.
  std::string body;
  for (const std::string_view line : lines) {
    const std::string_view s = line.substr(0, kMaxText);
    const LineRule* rule = nullptr;
    for (const auto& r : kLineRules) {
      if (StartsWith(s, r.prefix)) {
        rule = &r;
        break;
      }
    }
    if (rule == nullptr) {
      body.append(line);
      body.push_back(kCR);
      continue;
    }
    if (rule->id == kDrop) continue;
    const std::string data(s.substr(rule->skip));
    const bool added = AddSubfield(rule->id, data);
    if (added && rule->id == JamMsgId) Hdr.MSGIDcrc = NameCrc(data);
    if (added && rule->id == JamReplyId) Hdr.REPLYcrc = NameCrc(data);
  }
  // Subfields this system does not interpret go after the ones it builds,
  // in the order in which they were read.
  for (const auto& raw : kept_) {
    if (subfields_full_ ||
        Subfields.size() + kJamSubfieldHeaderSize + raw.Data.size() > kJamSubfieldArea) {
      subfields_full_ = true;
      break;
    }
    AppendSubfield(raw.LoID, raw.HiID, raw.Data.data(), static_cast<uint32_t>(raw.Data.size()));
  }

  const int32_t jdx_size = JdxFile.Size();
  const int32_t jdt_size = JdtFile.Size();
  const int32_t jhr_size = JhrFile.Size();
  const int64_t header_bytes = kJamMsgHeaderSize + static_cast<int64_t>(Subfields.size());
  if (jdx_size < 0 || jdt_size < 0 || jhr_size < static_cast<int32_t>(kJamBaseHeaderSize) ||
      static_cast<int64_t>(jdt_size) + static_cast<int64_t>(body.size()) >
          std::numeric_limits<int32_t>::max() ||
      static_cast<int64_t>(jhr_size) + header_bytes > std::numeric_limits<int32_t>::max()) {
    return fail();
  }
  // The entry a stored message already has is replaced; a new one goes to
  // its position behind the last entry, never over one that is there.
  const bool replaces = header_stored_;
  const int32_t first_slot = jdx_size - jdx_size % static_cast<int32_t>(kJamIndexRecordSize);
  if (replaces ? IdxPos + static_cast<int32_t>(kJamIndexRecordSize) > jdx_size
               : IdxPos < first_slot) {
    return fail();
  }
  NewTxtOffset = jdt_size;
  NewTxtLen = static_cast<int32_t>(body.size());
  Hdr.TxtOffset = NewTxtOffset;
  Hdr.TxtLen = NewTxtLen;
  Hdr.SubfieldLen = static_cast<int32_t>(Subfields.size());
  dirty_ = true;

  // The text and the header copy go out first, the index entry that makes
  // them visible last: a write that fails on the way leaves the entry
  // pointing at the old, complete copy (or, for a new message, at nothing),
  // and the files are cut back to where they ended.
  if (!JdtFile.WriteAt(NewTxtOffset, body.data(), static_cast<uint32_t>(body.size()))) {
    CutBack(jdx_size, jhr_size, jdt_size);
    return fail();
  }
  std::vector<uint8_t> header(static_cast<std::size_t>(header_bytes));
  Hdr.Encode(header.data());
  std::copy(Subfields.begin(), Subfields.end(), header.begin() + kJamMsgHeaderSize);
  if (!JhrFile.WriteAt(jhr_size, header.data(), static_cast<uint32_t>(header.size()))) {
    CutBack(jdx_size, jhr_size, jdt_size);
    return fail();
  }

  const JamIndexRecord old_rec = IdxRec;
  JamIndexRecord rec;
  rec.UserCRC = NameCrc(MsgTo);
  rec.HdrOffset = jhr_size;
  // A new entry behind a cut record makes that record a whole deleted
  // entry first, so that every entry stays at its position.
  const int32_t from = replaces ? IdxPos : first_slot;
  std::vector<uint8_t> entries(static_cast<std::size_t>(IdxPos - from) + kJamIndexRecordSize);
  JamIndexRecord deleted;
  deleted.UserCRC = kJamNoCrc;
  deleted.HdrOffset = kJamDeletedOffset;
  for (std::size_t o = 0; o + kJamIndexRecordSize < entries.size(); o += kJamIndexRecordSize) {
    deleted.Encode(entries.data() + o);
  }
  rec.Encode(entries.data() + entries.size() - kJamIndexRecordSize);
  std::vector<uint8_t> cut_record;
  if (!replaces && jdx_size > from) {
    const uint8_t* was = JdxFile.Fill(from, jdx_size);
    if (was == nullptr) {
      CutBack(jdx_size, jhr_size, jdt_size);
      return fail();
    }
    cut_record.assign(was, was + (jdx_size - from));
  }
  if (!JdxFile.WriteAt(from, entries.data(), static_cast<uint32_t>(entries.size()))) {
    // What stood there is put back.
    JdxFile->ClearError();
    if (replaces) {
      std::array<uint8_t, kJamIndexRecordSize> raw{};
      old_rec.Encode(raw.data());
      JdxFile.WriteAt(IdxPos, raw.data(), kJamIndexRecordSize);
    } else if (!cut_record.empty()) {
      JdxFile.WriteAt(from, cut_record.data(), static_cast<uint32_t>(cut_record.size()));
    }
    CutBack(replaces ? jdx_size : std::max(jdx_size, from), jhr_size, jdt_size);
    return fail();
  }

  const auto k = static_cast<uint32_t>(IdxPos / static_cast<int32_t>(kJamIndexRecordSize));
  for (auto p = static_cast<uint32_t>(from / static_cast<int32_t>(kJamIndexRecordSize)); p < k;
       ++p) {
    entries_.SetKind(p, JamEntryStates::Kind::kDeleted);
  }
  entries_.MarkStored(k);
  const bool live = (Hdr.Attribute & MSG_DELETED) == 0;
  entries_.SetKind(k, live ? JamEntryStates::Kind::kExists : JamEntryStates::Kind::kDeleted);
  if (!replaces && live) ++active_;
  ++BaseHdr.ModCounter;
  if (!replaces) WriteCountsOnceKnown();
  JdxFile->Flush();
  JhrFile->Flush();
  JdtFile->Flush();
  JlrFile->Flush();

  const bool moved = replaces;
  const int32_t old_pos = HdrPos;
  JamMsgHeader old_hdr = stored_hdr_;
  IdxRec = rec;
  HdrPos = jhr_size;
  RememberStored(std::move(all));
  if (!moved) return true;
  // The copy it replaces is flagged deleted, with no text, as a delete
  // leaves it: no second live header of the message remains. (A header
  // that another entry reads too stays as it is.)
  extents_.Remove(k, old_pos);
  if (!OwnsHeaderBytes(k, old_pos, old_pos, old_pos + static_cast<int32_t>(kJamMsgHeaderSize))) {
    return true;
  }
  old_hdr.Attribute |= MSG_DELETED;
  old_hdr.TxtLen = 0;
  std::array<uint8_t, kJamMsgHeaderSize> raw{};
  old_hdr.Encode(raw.data());
  if (!JhrFile.WriteAt(old_pos, raw.data(), kJamMsgHeaderSize)) return fail();
  return true;
}

bool JamMessageBase::WriteHeader() {
  if (!FilesOpen() || !header_stored_) return false;
  std::array<uint8_t, kJamMsgHeaderSize> raw{};
  Hdr.Encode(raw.data());
  dirty_ = true;
  if (!JhrFile.WriteAt(HdrPos, raw.data(), kJamMsgHeaderSize)) {
    Status = JamErrWrite;
    return false;
  }
  stored_hdr_ = Hdr;
  return true;
}

bool JamMessageBase::DeleteMessage() {
  if (!FilesOpen()) return false;
  SyncFiles();
  const int64_t k = Numbering().PositionOf(Current);
  JamIndexRecord rec;
  if (k >= IndexRecords() || ReadIndexRecord(k, rec) != IndexRead::kRecord) {
    Status = JamErrRead;
    return false;
  }
  const auto pos = static_cast<uint32_t>(k);
  if (KindAt(k) == JamEntryStates::Kind::kDeleted) return true;
  dirty_ = true;

  // The header gets MSG_DELETED and TxtLen 0 in place, where it can be
  // read; one that cannot is a damaged message, whose entry alone goes.
  const int32_t limit = HeaderLimit(k);
  JamMsgHeader header;
  bool have_header = false;
  if (rec.HdrOffset >= static_cast<int32_t>(kJamBaseHeaderSize) && limit >= 0 &&
      static_cast<int64_t>(rec.HdrOffset) + kJamMsgHeaderSize <= limit) {
    uint32_t sub = 0;
    const uint8_t* bytes = ReadHeaderBytes(rec.HdrOffset, limit, sub);
    if (bytes != nullptr) {
      header.Decode(bytes);
      have_header = true;
    }
  }
  // A header that another entry reads too stays as it is.
  if (have_header && !OwnsHeaderBytes(k, rec.HdrOffset, rec.HdrOffset,
                                      rec.HdrOffset + static_cast<int32_t>(kJamMsgHeaderSize))) {
    have_header = false;
  }
  std::array<uint8_t, kJamMsgHeaderSize> old_raw{};
  if (have_header) {
    header.Encode(old_raw.data());
    JamMsgHeader flagged = header;
    flagged.Attribute |= MSG_DELETED;
    flagged.TxtLen = 0;
    std::array<uint8_t, kJamMsgHeaderSize> raw{};
    flagged.Encode(raw.data());
    if (!JhrFile.WriteAt(rec.HdrOffset, raw.data(), kJamMsgHeaderSize)) {
      JhrFile->ClearError();
      JhrFile.WriteAt(rec.HdrOffset, old_raw.data(), kJamMsgHeaderSize);
      Status = JamErrWrite;
      return false;
    }
  }
  JamIndexRecord gone;
  gone.UserCRC = kJamNoCrc;
  gone.HdrOffset = kJamDeletedOffset;
  std::array<uint8_t, kJamIndexRecordSize> raw{};
  gone.Encode(raw.data());
  if (!JdxFile.WriteAt(static_cast<int32_t>(k * kJamIndexRecordSize), raw.data(),
                       kJamIndexRecordSize)) {
    // The message is not reported as deleted: what was written is put back.
    JdxFile->ClearError();
    rec.Encode(raw.data());
    JdxFile.WriteAt(static_cast<int32_t>(k * kJamIndexRecordSize), raw.data(), kJamIndexRecordSize);
    if (have_header) {
      JhrFile->ClearError();
      JhrFile.WriteAt(rec.HdrOffset, old_raw.data(), kJamMsgHeaderSize);
    }
    Status = JamErrWrite;
    return false;
  }
  entries_.SetKind(pos, JamEntryStates::Kind::kDeleted);
  extents_.Remove(pos, rec.HdrOffset);
  --active_;
  ++BaseHdr.ModCounter;
  JdxFile->Flush();
  JhrFile->Flush();
  // A deleted message cannot be stored again.
  if (static_cast<int64_t>(IdxPos) == static_cast<int64_t>(k * kJamIndexRecordSize)) {
    IdxPos = -1;
    loaded_ = false;
    header_stored_ = false;
  }
  return true;
}

}  // namespace tolkar
