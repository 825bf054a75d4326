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

int32_t ClampToInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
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
  return PathExists(base + "JHR") && PathExists(base + "JDX") && PathExists(base + "JDT");
}

bool JamMessageBase::Open(const std::string& path) {
  if (JhrFile) Close();
  BasePath = ClipText(path);
  if (BasePath.empty() || BasePath.back() != '.') BasePath += '.';

  const int32_t missing[] = {JamErrNoHeaderFile, JamErrNoIndexFile, JamErrNoTextFile};
  for (int i = 0; i < 3; ++i) {
    if (!PathExists(BasePath + kExtensions[i])) {
      Status = missing[i];
      return false;
    }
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
  JdxFile.Reset(OpenFileHook(FileName("JDX"), kModeShared));
  if (Failed(JdxFile)) return fail(JamErrOpenIndex);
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
  stored_entries_.Clear();
  const int32_t jdx_size = JdxFile.Size();
  if (jdx_size % static_cast<int32_t>(kJamIndexRecordSize) != 0 ||
      jdx_size / static_cast<int32_t>(kJamIndexRecordSize) != BaseHdr.ActiveMsgs) {
    RebuildIndex();
  }
  Opened = true;
  return true;
}

bool JamMessageBase::Create(const std::string& path) {
  if (JhrFile) Close();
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
  stored_entries_.Clear();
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
  Opened = true;
  return true;
}

void JamMessageBase::Close() {
  if (!FilesOpen()) return;
  SyncFiles();
  std::array<uint8_t, kJamBaseHeaderSize> block{};
  BaseHdr.Encode(block.data());
  JhrFile.WriteAt(0, block.data(), kJamBaseHeaderSize);
  JhrFile->Flush();
  JdxFile->Flush();
  JdtFile->Flush();
  JlrFile->Flush();
  ReleaseFiles();
  Opened = false;
}

void JamMessageBase::RebuildIndex() {
  const int32_t size = JdxFile.Size();
  if (size < 0) return;
  BaseHdr.ActiveMsgs = RebuildJamIndex(*JdxFile.get(), size);
  JdxFile.Forget();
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

int32_t JamMessageBase::CurrentNumber() { return Current; }
int32_t JamMessageBase::GetPosition() { return Current; }
void JamMessageBase::SetPosition(int32_t pos) { Current = pos; }
int32_t JamMessageBase::MessageCount() { return BaseHdr.ActiveMsgs; }

void JamMessageBase::SeekNext() {
  const int64_t below_first = static_cast<int64_t>(BaseHdr.BaseMsgNum) - 1;
  if (Current < below_first) Current = ClampToInt32(below_first);
  MessageBase::SeekNext();
}

void JamMessageBase::SeekPrior() {
  const int64_t past_last = static_cast<int64_t>(BaseHdr.BaseMsgNum) + BaseHdr.ActiveMsgs;
  if (Current > past_last) Current = ClampToInt32(past_last);
  if (static_cast<int64_t>(Current) - 1 < BaseHdr.BaseMsgNum) {
    Current = 0;
    return;
  }
  MessageBase::SeekPrior();
}

int32_t JamMessageBase::HighestNumber() {
  return ClampToInt32(static_cast<int64_t>(BaseHdr.BaseMsgNum) + BaseHdr.ActiveMsgs);
}

bool JamMessageBase::MessageExists(int32_t n) {
  const int64_t k = static_cast<int64_t>(n) - BaseHdr.BaseMsgNum;
  if (k < 0 || k >= BaseHdr.ActiveMsgs || !FilesOpen()) return false;
  // A number that ActiveMsgs promises but the file does not hold yet (a
  // started message not stored) has no entry.
  JamIndexRecord rec;
  return ReadIndexRecord(k, rec) == IndexRead::kRecord && rec.HdrOffset != kJamDeletedOffset;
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

bool JamMessageBase::GetSubfield(int32_t i, uint16_t& id, std::string& data) const {
  int32_t k = 0;
  bool found = false;
  ForEachSubfield(Subfields, [&](const JamSubfieldHeader& head, const char* p, std::size_t len) {
    if (++k != i) return true;
    id = head.LoID;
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
  header_stored_ = false;
  if (!FilesOpen()) {
    Status = JamErrRead;
    return false;
  }
  const int64_t k = static_cast<int64_t>(Current) - BaseHdr.BaseMsgNum;
  const int64_t pos = k * kJamIndexRecordSize;
  if (k < 0 || pos + kJamIndexRecordSize > static_cast<int64_t>(JdxFile.Size())) {
    Status = JamErrRead;
    return false;
  }
  IdxPos = static_cast<int32_t>(pos);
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
  const bool stored_now = stored_entries_.Contains(static_cast<uint32_t>(k));
  const int32_t jhr_size = stored_now ? JhrFile.Size() : jhr_open_size_;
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
  // Its text, likewise, must lie wholly in the .JDT file as it is now or
  // as it was. A text that ran on past that end would take in whatever
  // follows, the copies stored during this run among them, and every store
  // of the message would append them once more.
  const int32_t text_end = stored_now ? JdtFile.Size() : jdt_open_size_;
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
    switch (head.LoID) {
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
        if (HasAttribute(head.LoID == JamEnclosedFile ? AttrFileAttached : AttrFileRequest)) {
          MsgSubject.assign(p, text_len);
        } else {
          kept_.push_back({head.LoID, head.HiID, std::string(p, dl)});
        }
        break;
      default:
        if (!JamSubfieldInterpreted(head.LoID)) {
          kept_.push_back({head.LoID, head.HiID, std::string(p, dl)});
        }
        break;
    }
    return true;
  });
  loaded_orig_ = OrigAddr;
  loaded_dest_ = DestAddr;
  loaded_ = true;
  header_stored_ = true;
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
    switch (head.LoID) {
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
  std::string& text = text_scratch_;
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
  // (past 2 GiB) is left out whole, as a copy into it would be.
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
  }
  WriteTrailingLines();
  TextSeek(0);
  return true;
}

bool JamMessageBase::OpenMessageHeader() {
  if (HasText()) CloseMessage();
  SyncFiles();
  if (!LoadHeader()) return false;
  SetText(NewMemoryFileHook(kTextSizeHint));
  std::string& lead = text_scratch_;
  lead.clear();
  trail_scratch_.clear();
  trail_ends_.clear();
  SubfieldLines(lead, trail_scratch_, trail_ends_);
  if (!lead.empty()) Text->Write(lead.data(), static_cast<uint32_t>(lead.size()));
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
void JamMessageBase::SetFrom(const std::string& name) { MsgFrom = ClipText(name); }
void JamMessageBase::SetTo(const std::string& name) { MsgTo = ClipText(name); }
void JamMessageBase::SetSubject(const std::string& subject) { MsgSubject = ClipText(subject); }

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
  // The new message takes the position after the last index entry; its
  // number follows from that position, so that it agrees with the entry
  // even when an earlier started message was never stored.
  const int32_t jdx_size = std::max<int32_t>(JdxFile.Size(), 0);
  const int32_t records = jdx_size / static_cast<int32_t>(kJamIndexRecordSize);
  BaseHdr.ActiveMsgs = records + 1;
  Current = ClampToInt32(static_cast<int64_t>(BaseHdr.BaseMsgNum) + records);

  Hdr = JamMsgHeader();
  Subfields.clear();
  ClearFields();
  loaded_ = false;
  header_stored_ = false;

  IdxRec.UserCRC = kJamNoCrc;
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
  IdxPos = records * static_cast<int32_t>(kJamIndexRecordSize);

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

bool JamMessageBase::WriteMessage() {
  auto fail = [this]() {
    Status = JamErrWrite;
    header_stored_ = false;
    return false;
  };
  if (!FilesOpen() || !HasText() || IdxPos < 0) return fail();
  SyncFiles();
  Subfields.clear();
  Hdr.SubfieldLen = 0;
  subfields_full_ = false;

  // The text, cut into lines once: lines end at CR or NUL, and a LF right
  // after a CR belongs to the line end.
  const int32_t text_size = std::max(TextSize(), 0);
  std::string all(static_cast<std::size_t>(text_size), '\0');
  TextSeek(0);
  if (text_size > 0) Text->Read(all.data(), static_cast<uint32_t>(text_size));
  TextSeek(0);
  // LF bytes at the start of a line are dropped as well: stored after a
  // CR, the next load would take the first of them for part of that line
  // end, so that every store of the message would lose one more.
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
    const FidoAddress none{};
    AddSubfield(JamDAddress, FormatAddress4D(CompareAddress(dest, none) == 0 ? orig : dest));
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

  const int32_t jdt_size = JdtFile.Size();
  const int32_t jhr_size = JhrFile.Size();
  const int64_t header_bytes = kJamMsgHeaderSize + static_cast<int64_t>(Subfields.size());
  if (jdt_size < 0 || jhr_size < static_cast<int32_t>(kJamBaseHeaderSize) ||
      static_cast<int64_t>(jdt_size) + static_cast<int64_t>(body.size()) >
          std::numeric_limits<int32_t>::max() ||
      static_cast<int64_t>(jhr_size) + header_bytes > std::numeric_limits<int32_t>::max()) {
    return fail();
  }
  NewTxtOffset = jdt_size;
  NewTxtLen = static_cast<int32_t>(body.size());
  Hdr.TxtOffset = NewTxtOffset;
  Hdr.TxtLen = NewTxtLen;
  Hdr.SubfieldLen = static_cast<int32_t>(Subfields.size());

  // The text and the header copy go out first, the index entry that makes
  // them visible last: a write that fails on the way leaves the entry
  // pointing at the old, complete copy (or, for a new message, at nothing).
  if (!JdtFile.WriteAt(NewTxtOffset, body.data(), static_cast<uint32_t>(body.size()))) {
    return fail();
  }

  std::vector<uint8_t> header(static_cast<std::size_t>(header_bytes));
  Hdr.Encode(header.data());
  std::copy(Subfields.begin(), Subfields.end(), header.begin() + kJamMsgHeaderSize);
  if (!JhrFile.WriteAt(jhr_size, header.data(), static_cast<uint32_t>(header.size()))) {
    return fail();
  }

  HdrPos = jhr_size;
  IdxRec.UserCRC = NameCrc(MsgTo);
  IdxRec.HdrOffset = HdrPos;
  std::array<uint8_t, kJamIndexRecordSize> raw{};
  IdxRec.Encode(raw.data());
  if (!JdxFile.WriteAt(IdxPos, raw.data(), kJamIndexRecordSize)) return fail();
  stored_entries_.Insert(static_cast<uint32_t>(IdxPos) / kJamIndexRecordSize);

  ++BaseHdr.ModCounter;
  JdxFile->Flush();
  JhrFile->Flush();
  JdtFile->Flush();
  JlrFile->Flush();
  header_stored_ = true;
  return true;
}

bool JamMessageBase::WriteHeader() {
  if (!FilesOpen() || !header_stored_) return false;
  std::array<uint8_t, kJamMsgHeaderSize> raw{};
  Hdr.Encode(raw.data());
  if (!JhrFile.WriteAt(HdrPos, raw.data(), kJamMsgHeaderSize)) {
    Status = JamErrWrite;
    return false;
  }
  return true;
}

bool JamMessageBase::DeleteMessage() {
  if (!FilesOpen()) return false;
  SyncFiles();
  const int32_t jdx_size = JdxFile.Size();
  if (IdxPos < 0 || IdxPos % static_cast<int32_t>(kJamIndexRecordSize) != 0 || IdxPos > jdx_size) {
    return false;
  }
  IdxRec.UserCRC = kJamNoCrc;
  IdxRec.HdrOffset = kJamDeletedOffset;
  std::array<uint8_t, kJamIndexRecordSize> raw{};
  IdxRec.Encode(raw.data());
  if (!JdxFile.WriteAt(IdxPos, raw.data(), kJamIndexRecordSize)) {
    // The entry may or may not carry the mark now; the message is not
    // reported as deleted and the counts stay as they are.
    Status = JamErrWrite;
    return false;
  }
  --BaseHdr.ActiveMsgs;
  RebuildIndex();
  // The entries behind the removed one move down by one record.
  stored_entries_.RemoveAndClose(static_cast<uint32_t>(IdxPos) / kJamIndexRecordSize);
  // The entry now belongs to the message that followed; storing the
  // deleted message again must not overwrite it.
  IdxPos = -1;
  loaded_ = false;
  header_stored_ = false;
  return true;
}

}  // namespace tolkar
