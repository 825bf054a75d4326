#include "msgbase/msg/fido_message_base.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "msgbase/msg/msg_attributes.h"
#include "msgbase/msg/msg_date.h"
#include "support/dir_ops.h"
#include "support/dir_search.h"
#include "support/disk_file.h"
#include "support/file_hooks.h"
#include "support/path.h"

namespace tolkar {

namespace {

constexpr char kLastReadName[] = "lastread";

// The number a listed name gives: its part before the first "." read as a
// decimal number. -1 when that part is empty, holds anything but digits or
// is larger than any message number.
int32_t NumberFromName(std::string_view name) {
  const std::string_view digits = name.substr(0, name.find('.'));
  if (digits.empty()) return -1;
  int32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
    if (n > FidoMessageBase::kMaxMessageNumber) return -1;
  }
  return n;
}

// Whether a message file is spelled with a lower-case extension.
bool LowerCaseExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot) == ".msg";
}

// Whether `name` ends in `suffix` without regard to ASCII case, as the
// listing patterns "*.MSG" and "*.$$$" match.
bool EndsWithNoCase(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         EqualNoCase(name.substr(name.size() - suffix.size()), suffix);
}

// The spelling of a message's own file name "N.msg": bits 2, 1 and 0 stand
// for capital "M", "S" and "G". Of two spellings the one with the larger
// code comes first in byte order (capitals sort before small letters).
constexpr uint8_t kLowerSpelling = 0;  // "N.msg"
constexpr uint8_t kUpperSpelling = 7;  // "N.MSG"

// Whether `name` is the name of message n's own file in some spelling
// ("17.Msg" for 17, but not "017.MSG"), and which spelling.
bool SpellingOf(std::string_view name, int32_t n, uint8_t& spelling) {
  const std::string digits = std::to_string(n);
  if (name.size() != digits.size() + 4 || name.substr(0, digits.size()) != digits) return false;
  const std::string_view ext = name.substr(digits.size());
  if (!EqualNoCase(ext, ".msg")) return false;
  spelling = static_cast<uint8_t>((ext[1] == 'M' ? 4 : 0) | (ext[2] == 'S' ? 2 : 0) |
                                  (ext[3] == 'G' ? 1 : 0));
  return true;
}

// The extension of a message file name spelled `spelling`.
std::string Extension(uint8_t spelling) {
  return {'.', (spelling & 4) != 0 ? 'M' : 'm', (spelling & 2) != 0 ? 'S' : 's',
          (spelling & 1) != 0 ? 'G' : 'g'};
}

// Message files are read and written in pieces of this size: one piece
// holds a whole message of the usual size.
constexpr uint32_t kFilePiece = 65536;
constexpr uint32_t kHeaderBytes = static_cast<uint32_t>(kMsgHeaderSize);

// The net and node a header gives, before the control lines are read.
FidoAddress HeaderAddress(uint16_t net, uint16_t node) {
  FidoAddress addr;
  addr.Net = static_cast<int16_t>(net);
  addr.Node = static_cast<int16_t>(node);
  return addr;
}

std::string StoredDirectory(const std::string& path) {
  std::string dir = NormalizeSeparators(path);
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// The directory as it is on disk, found once: every file name of the base
// is it followed by an entry's own name.
std::string OnDiskDirectory(const std::string& path) { return StoredDirectory(ResolvePath(path)); }

}  // namespace

FidoMessageBase::FidoMessageBase() = default;

FidoMessageBase::~FidoMessageBase() {
  if (message_file_) CloseMessage();
  Close();
}

bool FidoMessageBase::Open(const std::string& path) {
  Close();
  directory_ = OnDiskDirectory(path);
  if (!DirectoryExists(directory_)) {
    Status = MsgErrNoDirectory;
    return false;
  }
  return LockAndScan();
}

bool FidoMessageBase::Create(const std::string& path) {
  Close();
  ForceDirectories(StoredDirectory(path));
  directory_ = OnDiskDirectory(path);
  return LockAndScan();
}

bool FidoMessageBase::LockAndScan() {
  // The listing is made only once no other run can add to the directory.
  int error = 0;
  lock_ = LockWaiting(directory_, LockTarget::kDirectory, error);
  if (!lock_) {
    Status = error == ENOENT || error == ENOTDIR ? MsgErrNoDirectory : MsgErrLocked;
    return false;
  }
  ScanDirectory();
  Opened = true;
  return true;
}

bool FidoMessageBase::Exists(const std::string& path) { return DirectoryExists(path); }

void FidoMessageBase::Close() {
  directory_.clear();
  lock_.reset();
  Opened = false;
}

bool FidoMessageBase::MessageExists(int32_t n) { return presence_.Test(n); }

int32_t FidoMessageBase::CurrentNumber() { return Current; }

int32_t FidoMessageBase::GetPosition() { return Current; }

void FidoMessageBase::SetPosition(int32_t pos) { Current = pos; }

void FidoMessageBase::ScanDirectory() {
  presence_.Clear();
  highest_ = 0;
  taken_meanwhile_ = 0;
  unnamed_refused_ = false;
  lower_case_names_ = false;
  spellings_.clear();
  std::unique_ptr<DirSearch> search = NewDirSearchHook();
  if (!search) return;

  // One reading of the directory gives the messages ("*.MSG" files whose
  // name starts with a number), the spellings of their names, and the
  // temporary files ("N.$$$") a stopped run left. `spelled[n]` has bit s
  // set when an entry of any kind is message n's own name in spelling s:
  // such an entry is what a lookup without regard to case would open.
  std::vector<uint8_t> spelled(static_cast<std::size_t>(kMaxMessageNumber) + 1, 0);
  std::vector<std::string> stale;
  bool any = false;
  bool all_lower = true;
  const auto wanted = [](std::string_view name) {
    if (EndsWithNoCase(name, ".MSG")) return NumberFromName(name) >= 1;
    return EndsWithNoCase(name, ".$$$") && NumberFromName(name) >= 0;
  };
  search->ListEntries(directory_, wanted, [&](std::string_view name, DirSearch::EntryKind kind) {
    const bool file = kind == DirSearch::EntryKind::kFile;
    if (!EndsWithNoCase(name, ".MSG")) {
      if (file) stale.emplace_back(name);
      return;
    }
    const int32_t n = NumberFromName(name);
    uint8_t spelling = 0;
    if (SpellingOf(name, n, spelling)) spelled[static_cast<std::size_t>(n)] |= 1u << spelling;
    if (!file) return;
    presence_.Mark(n);
    if (n > highest_) highest_ = n;
    any = true;
    if (!LowerCaseExtension(name)) all_lower = false;
  });
  lower_case_names_ = any && all_lower;

  // Only the messages whose file is not spelled the base's usual way keep
  // their spelling; of several spellings, the first in byte order.
  const unsigned usual = 1u << (lower_case_names_ ? kLowerSpelling : kUpperSpelling);
  for (int32_t n = 1; n <= highest_; ++n) {
    const unsigned bits = spelled[static_cast<std::size_t>(n)];
    if (bits == 0 || (bits & usual) != 0 || !presence_.Test(n)) continue;
    uint8_t first = kUpperSpelling;
    while ((bits & (1u << first)) == 0) --first;
    spellings_.push_back(static_cast<uint32_t>(n) << 3 | first);
  }

  // A run that was stopped while it wrote a message leaves its file under
  // the temporary name ("N.$$$") and nothing under a message's name; no
  // other run can be writing one now, as the directory is locked.
  for (const std::string& name : stale) EraseFile(directory_ + name);
}

std::vector<uint32_t>::iterator FidoMessageBase::FindSpelling(int32_t n) {
  const uint32_t key = static_cast<uint32_t>(n) << 3;
  const auto it = std::lower_bound(spellings_.begin(), spellings_.end(), key);
  return it != spellings_.end() && (*it >> 3) == static_cast<uint32_t>(n) ? it : spellings_.end();
}

std::string FidoMessageBase::StoredFileName(int32_t n) {
  const auto it = FindSpelling(n);
  if (it == spellings_.end()) return MessageFileName(n);
  return directory_ + std::to_string(n) + Extension(static_cast<uint8_t>(*it & 7));
}

std::string FidoMessageBase::TemporaryName(int32_t n) const {
  return directory_ + std::to_string(n) + ".$$$";
}

std::unique_ptr<FileObject> FidoMessageBase::CreateTemporary(int32_t n) {
  const std::string name = TemporaryName(n);
  std::unique_ptr<FileObject> file = OpenFileHook(name, DiskFile::kCreateNew);
  if (file && file->Status != FileObject::kOk && PathExists(name)) {
    // Left by a run that was stopped; the directory's lock makes it ours.
    file.reset();
    EraseFile(name);
    file = OpenFileHook(name, DiskFile::kCreateNew);
  }
  if (!file || file->Status != FileObject::kOk) return nullptr;
  return file;
}

std::unique_ptr<FileObject> FidoMessageBase::CreateUnnamed(int32_t n) {
  if (unnamed_refused_) return nullptr;
  std::unique_ptr<FileObject> file =
      OpenFileHook(TemporaryName(n), DiskFile::kCreateNew | DiskFile::kUnnamed);
  if (file && file->Status == FileObject::kOk) return file;
  return nullptr;
}

std::string FidoMessageBase::MessageFileName(int32_t n) const {
  return directory_ + std::to_string(n) + (lower_case_names_ ? ".msg" : ".MSG");
}

bool FidoMessageBase::LoadMessage(bool whole_text) {
  const std::string name = StoredFileName(Current);
  std::unique_ptr<FileObject> file = OpenFileHook(name, DiskFile::kReadWrite);
  if (!file || file->Status != FileObject::kOk) {
    Status = MsgErrOpenFailed;
    return false;
  }
  std::unique_ptr<FileObject> text = NewMemoryFileHook(kTextSizeHint);
  if (!text) {
    Status = MsgErrOpenFailed;
    return false;
  }

  // The size is that of the real file; nothing below reads or allocates
  // beyond it. A file too short for its header is not a message.
  int32_t size = file->GetSize();
  if (size < static_cast<int32_t>(kMsgHeaderSize) || file->Status != FileObject::kOk) {
    Status = MsgErrOpenFailed;
    return false;
  }
  MsgHeaderBytes raw{};
  const bool read = whole_text ? ReadWhole(*file, static_cast<uint32_t>(size), raw, *text)
                               : ReadControlLines(*file, raw, *text);
  // A failed read leaves zeros in the text; storing them back would
  // destroy the message.
  if (!read || file->Status != FileObject::kOk) {
    Status = MsgErrOpenFailed;
    return false;
  }
  text->Seek(0);

  DecodeMsgHeader(raw, header_);
  message_file_ = std::move(file);
  message_name_ = name;
  new_file_ = false;
  SetText(std::move(text));
  header_only_ = !whole_text;
  return true;
}

uint8_t* FidoMessageBase::Piece() {
  if (piece_.empty()) piece_.resize(kFilePiece);
  return piece_.data();
}

bool FidoMessageBase::ReadWhole(FileObject& file, uint32_t size, MsgHeaderBytes& raw,
                                FileObject& text) {
  // A file just opened is read from its start, the header with the first
  // piece of the text.
  uint8_t* piece = Piece();
  uint32_t count = std::min(size, kFilePiece);
  file.Read(piece, count);
  if (file.Status != FileObject::kOk) return false;
  std::memcpy(raw.data(), piece, kHeaderBytes);
  text.Write(piece + kHeaderBytes, count - kHeaderBytes);
  uint8_t last = piece[count - 1];
  for (uint32_t done = count; done < size; done += count) {
    count = std::min(size - done, kFilePiece);
    file.Read(piece, count);
    if (file.Status != FileObject::kOk) return false;
    text.Write(piece, count);
    last = piece[count - 1];
  }
  // The NUL that ends the text is not part of it; any other last byte is.
  const uint32_t length = size - kHeaderBytes;
  if (length > 0 && last == 0) {
    text.Seek(static_cast<int32_t>(length - 1));
    text.Truncate();
  }
  return true;
}

bool FidoMessageBase::ReadControlLines(FileObject& file, MsgHeaderBytes& raw, FileObject& text) {
  file.Read(raw.data(), kMsgHeaderSize);
  if (file.Status != FileObject::kOk) return false;
  // Only the leading control lines, read straight from the file.
  MessageBase reader(&file);
  MessageBase writer(&text);
  std::vector<char> line(kEditLineBuffer);
  while (!reader.TextEnd()) {
    reader.ReadLineRaw(line.data(), kEditLineBuffer);
    if (line[0] != '\x01') break;
    writer.WriteLineRaw(line.data());
  }
  return file.Status == FileObject::kOk;
}

bool FidoMessageBase::OpenMessage() {
  if (!MessageExists(Current)) {
    Status = MsgErrNoMessage;
    return false;
  }
  if (message_file_) CloseMessage();
  return LoadMessage(true);
}

bool FidoMessageBase::OpenMessageHeader() {
  if (!MessageExists(Current)) {
    Status = MsgErrNoMessage;
    return false;
  }
  if (message_file_) CloseMessage();
  return LoadMessage(false);
}

bool FidoMessageBase::CloseMessage() {
  if (!message_file_) {
    Status = MsgErrNotOpen;
    return false;
  }
  message_file_.reset();
  // A new message closed before it was stored leaves no file behind (an
  // unnamed one went with its descriptor).
  if (new_file_ && !unnamed_) EraseFile(message_name_);
  ReleaseText();
  header_only_ = false;
  new_file_ = false;
  unnamed_ = false;
  return true;
}

int32_t FidoMessageBase::HighestNumber() { return highest_; }

int32_t FidoMessageBase::MessageCount() { return presence_.Count(); }

std::string FidoMessageBase::GetFrom() { return GetMsgTextField(header_.fromName); }

std::string FidoMessageBase::GetTo() { return GetMsgTextField(header_.toName); }

std::string FidoMessageBase::GetSubject() { return GetMsgTextField(header_.subject); }

void FidoMessageBase::GetOrigAddress(FidoAddress& addr) {
  addr = HeaderAddress(header_.origNet, header_.origNode);
  MessageBase::GetOrigAddress(addr);
  if (addr.Zone == 0) addr.Zone = 2;
}

void FidoMessageBase::GetDestAddress(FidoAddress& addr) {
  addr = HeaderAddress(header_.destNet, header_.destNode);
  MessageBase::GetDestAddress(addr);
  if (addr.Zone == 0) addr.Zone = 2;
}

void FidoMessageBase::GetAddresses(FidoAddress& orig, FidoAddress& dest) {
  orig = HeaderAddress(header_.origNet, header_.origNode);
  dest = HeaderAddress(header_.destNet, header_.destNode);
  MessageBase::GetAddresses(orig, dest);
  if (orig.Zone == 0) orig.Zone = 2;
  if (dest.Zone == 0) dest.Zone = 2;
}

void FidoMessageBase::SetFrom(const std::string& name) { SetMsgTextField(header_.fromName, name); }

void FidoMessageBase::SetTo(const std::string& name) { SetMsgTextField(header_.toName, name); }

void FidoMessageBase::SetSubject(const std::string& subject) {
  SetMsgTextField(header_.subject, subject);
}

void FidoMessageBase::SetOrigAddress(const FidoAddress& addr, bool fresh_msgid) {
  MessageBase::SetOrigAddress(addr, fresh_msgid);
  header_.origNet = static_cast<uint16_t>(addr.Net);
  header_.origNode = static_cast<uint16_t>(addr.Node);
}

void FidoMessageBase::SetDestAddress(const FidoAddress& addr) {
  MessageBase::SetDestAddress(addr);
  header_.destNet = static_cast<uint16_t>(addr.Net);
  header_.destNode = static_cast<uint16_t>(addr.Node);
}

void FidoMessageBase::SetAddresses(const FidoAddress& orig, const FidoAddress& dest,
                                   bool fresh_msgid) {
  FidoMessageBase::SetOrigAddress(orig, fresh_msgid);
  FidoMessageBase::SetDestAddress(dest);
  header_.origNet = static_cast<uint16_t>(orig.Net);
  header_.origNode = static_cast<uint16_t>(orig.Node);
  header_.destNet = static_cast<uint16_t>(dest.Net);
  header_.destNode = static_cast<uint16_t>(dest.Node);
}

bool FidoMessageBase::HasAttribute(uint32_t mask) {
  const MsgAttribute* row = FindMsgAttribute(mask);
  if (row == nullptr) return false;
  return (header_.attributes & row->bit) == row->bit;
}

void FidoMessageBase::SetAttribute(uint32_t mask, bool on) {
  const MsgAttribute* row = FindMsgAttribute(mask);
  if (row == nullptr) return;
  if (on) {
    header_.attributes = static_cast<uint16_t>(header_.attributes | row->bit);
  } else {
    header_.attributes = static_cast<uint16_t>(header_.attributes & ~row->bit);
  }
  if (row->name.empty()) return;

  const std::string prefix(kFlagsPrefix);
  std::string line;
  bool found = FindLine(prefix, line);
  bool present = found && line.find(row->name) != std::string::npos;
  if (present == on) return;
  std::string edited = EditFlagsLine(line, found, row->name, on);
  if (edited.size() >= kMinFlagsLine) {
    ReplaceLine(prefix, edited);
  } else {
    DeleteLine(prefix);
  }
}

void FidoMessageBase::GetDateWritten(MsgDateTime& when) {
  ParseMsgDate(GetMsgTextField(header_.dateText), when);
}

void FidoMessageBase::GetDateArrived(MsgDateTime& when) {
  UnpackDosStamp(header_.dateArrived, when);
}

void FidoMessageBase::SetDateWritten(const MsgDateTime& when) {
  SetMsgTextField(header_.dateText, FormatMsgDate(when));
  header_.dateWritten = PackDosStamp(when);
}

void FidoMessageBase::SetDateArrived(const MsgDateTime& when) {
  header_.dateArrived = PackDosStamp(when);
}

bool FidoMessageBase::FileWriteOk() {
  if (message_file_->Status != FileObject::kOk) {
    Status = MsgErrOpenFailed;
    return false;
  }
  return true;
}

bool FidoMessageBase::WriteMessage() {
  if (!message_file_ || header_only_) {
    Status = MsgErrNotOpen;
    return false;
  }
  if (new_file_) return PublishNew();
  bool made = false;
  const bool stored = ReplaceByCopy(made);
  if (made) return stored;
  FileObject& file = *message_file_;
  file.ClearError();
  PutMessage(file);
  file.Truncate();
  file.Flush();
  return FileWriteOk();
}

bool FidoMessageBase::PublishNew() {
  // The whole message goes into its file first; only a complete one is
  // given a message's name, so no reader ever sees a part of it. The file
  // was made empty for it; what a WriteHeader put there is written over.
  FileObject& file = *message_file_;
  file.ClearError();
  PutMessage(file);
  file.Flush();
  if (file.Status == FileObject::kOk) {
    if (PublishUnderFreeNumber()) return true;
  }
  // Nothing of it is left: no part of a message, and no number taken. An
  // unnamed file goes with its last descriptor.
  message_file_.reset();
  if (!unnamed_) EraseFile(message_name_);
  unnamed_ = false;
  ReleaseText();
  Status = MsgErrOpenFailed;
  return false;
}

int FidoMessageBase::PublishAs(int32_t n) {
  const std::string name = MessageFileName(n);
  if (!unnamed_) return PublishFile(message_name_, name);
  const int rc = PublishUnnamedFile(*message_file_, name);
  if (rc != EOPNOTSUPP) return rc;
  // This file cannot be linked into the directory: the message is written
  // again under a temporary name, and so is every later new message.
  unnamed_refused_ = true;
  std::unique_ptr<FileObject> named = CreateTemporary(Current);
  if (!named) return rc;
  PutMessage(*named);
  named->Flush();
  message_file_ = std::move(named);
  unnamed_ = false;
  if (message_file_->Status != FileObject::kOk) return EIO;
  return PublishFile(message_name_, name);
}

bool FidoMessageBase::PublishUnderFreeNumber() {
  // The number is taken where nothing of its name is: a tosser may have
  // put a message there since the directory was listed, and a link of that
  // name must not be followed. Such numbers are passed over, and a later
  // message does not try them again. The listing, kept in step with what
  // this base publishes, says which numbers are free; the publish itself
  // never replaces an entry, so it decides.
  for (int32_t n = std::max(Current, taken_meanwhile_ + 1); n <= kMaxMessageNumber; ++n) {
    if (presence_.Test(n)) continue;
    const int rc = PublishAs(n);
    if (rc == EEXIST) {
      taken_meanwhile_ = n;
      continue;
    }
    if (rc != 0) break;
    Current = n;
    presence_.Mark(n);
    if (n > highest_) highest_ = n;
    // It has the base's usual spelling.
    const auto spelling = FindSpelling(n);
    if (spelling != spellings_.end()) spellings_.erase(spelling);
    message_name_ = MessageFileName(n);
    // From now on it is a stored message: storing it again rewrites it.
    new_file_ = false;
    unnamed_ = false;
    return true;
  }
  return false;
}

void FidoMessageBase::PutMessage(FileObject& file) {
  // Header, text and NUL go out in pieces; a message of the usual size is
  // one write.
  const uint32_t text_size = static_cast<uint32_t>(std::max<int32_t>(TextSize(), 0));
  const uint64_t total = uint64_t{kHeaderBytes} + text_size + 1;
  const uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(total, kFilePiece));
  uint8_t* piece = Piece();
  MsgHeaderBytes raw{};
  EncodeMsgHeader(header_, raw);
  std::memcpy(piece, raw.data(), kMsgHeaderSize);
  uint32_t filled = kHeaderBytes;
  uint32_t left = text_size;
  file.Seek(0);
  TextSeek(0);
  for (;;) {
    const uint32_t n = std::min(left, room - filled);
    if (n > 0) {
      Text->Read(piece + filled, n);
      filled += n;
      left -= n;
    }
    if (left == 0 && filled < room) {
      piece[filled++] = 0;
      file.Write(piece, filled);
      return;
    }
    file.Write(piece, filled);
    filled = 0;
  }
}

bool FidoMessageBase::ReplaceByCopy(bool& made) {
  // Rewriting the file in place would leave a mix of new and old bytes
  // behind a write that fails half-way (the FLAGS line shifts the body).
  const std::string copy_name = TemporaryName(Current);
  std::unique_ptr<FileObject> copy = CreateTemporary(Current);
  made = copy != nullptr;
  if (!made) return false;
  PutMessage(*copy);
  copy->Flush();
  const bool ok = copy->Status == FileObject::kOk && ReplaceFile(copy_name, message_name_);
  if (!ok) {
    copy.reset();
    EraseFile(copy_name);
    Status = MsgErrOpenFailed;
    return false;
  }
  // The copy, now under the message's name, is the open message file.
  message_file_ = std::move(copy);
  return true;
}

bool FidoMessageBase::WriteHeader() {
  if (!message_file_) {
    Status = MsgErrNotOpen;
    return false;
  }
  FileObject& file = *message_file_;
  file.ClearError();
  MsgHeaderBytes raw{};
  EncodeMsgHeader(header_, raw);
  file.Seek(0);
  file.Write(raw.data(), kMsgHeaderSize);
  file.Flush();
  return FileWriteOk();
}

bool FidoMessageBase::StartNewMessage() {
  int32_t n = highest_ + 1;
  if (message_file_) CloseMessage();
  header_ = MsgHeader{};
  Current = n;
  if (n > kMaxMessageNumber) {
    Status = MsgErrOpenFailed;
    return false;
  }

  // The message is written into a file without a name where the file
  // system makes one, otherwise under a temporary name; WriteMessage gives
  // it its number.
  std::unique_ptr<FileObject> file = CreateUnnamed(n);
  const bool unnamed = file != nullptr;
  if (!unnamed) {
    file = CreateTemporary(n);
    // A named file can be made where an unnamed one cannot: this file
    // system has none, and every later new message goes straight to a
    // named one.
    if (file) unnamed_refused_ = true;
  }
  if (!file) {
    Status = MsgErrOpenFailed;
    return false;
  }
  std::unique_ptr<FileObject> text = NewMemoryFileHook(kTextSizeHint);
  if (!text) {
    file.reset();
    if (!unnamed) EraseFile(TemporaryName(n));
    Status = MsgErrOpenFailed;
    return false;
  }
  message_file_ = std::move(file);
  message_name_ = TemporaryName(n);
  new_file_ = true;
  unnamed_ = unnamed;
  SetText(std::move(text));
  header_only_ = false;
  StampDates();
  return true;
}

bool FidoMessageBase::DeleteMessage() {
  if (!MessageExists(Current)) return false;
  if (!EraseFile(StoredFileName(Current))) return false;
  presence_.Unmark(Current);
  const auto spelling = FindSpelling(Current);
  if (spelling != spellings_.end()) spellings_.erase(spelling);
  return true;
}

int32_t FidoMessageBase::GetLastRead(int32_t user) {
  if (user < 0 || user > 0x3FFFFFFE) return 0;
  std::unique_ptr<FileObject> file = OpenFileHook(directory_ + kLastReadName, DiskFile::kReadOnly);
  if (!file || file->Status != FileObject::kOk) return 0;
  int32_t at = user * 2;
  int32_t size = file->GetSize();
  if (size < at + 2) return 0;
  uint8_t word[2] = {0, 0};
  file->Seek(at);
  file->Read(word, 2);
  if (file->Status != FileObject::kOk) return 0;
  return word[0] | (word[1] << 8);
}

void FidoMessageBase::SetLastRead(int32_t user, int32_t n) {
  if (user < 0 || user > 0x3FFFFFFE) return;
  const std::string name = directory_ + kLastReadName;
  std::unique_ptr<FileObject> file = OpenFileHook(name, DiskFile::kWriteOnly);
  if (!file || file->Status != FileObject::kOk) {
    file = OpenFileHook(name, DiskFile::kCreateNew);
    if (!file || file->Status != FileObject::kOk) return;
  }
  const uint8_t word[2] = {static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>((n >> 8) & 0xFF)};
  file->Seek(user * 2);
  file->Write(word, 2);
  file->Flush();
}

}  // namespace tolkar
