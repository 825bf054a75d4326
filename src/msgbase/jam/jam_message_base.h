#pragma once

// The message base in the JAM format: a header file (.JHR), an index file
// (.JDX), a text file (.JDT) and a lastread file (.JLR) that share one base
// path. Message numbers are index positions: the entry at position k is
// message BaseMsgNum + k.
//
// Loading a message turns its subfields into the fields of the object and
// into control lines of the text (MSGID, REPLY, PID, other kludges and
// FLAGS before the body; Via, SEEN-BY and PATH after it). Storing it turns
// them back: a complete new copy of header, subfields and text is appended
// to the .JHR and .JDT files, and the message's index entry is pointed at
// it last, so that a failed write never leaves an entry pointing at a copy
// that is not all there.
//
// The files are found without regard to the case of their names; a file
// created beside existing ones takes their case (area.jlr beside area.jhr).
// Every offset and length read from the files is checked against the real
// file sizes before it is used; the sizes are taken once and then kept in
// step with what the base writes (jam_file.h).
//
// Reading is done in large pieces. The index is read in aligned blocks of
// 8192 records, which navigation and loading share, so that a walk reads
// each record once. Headers and texts are read through a window of 64 KiB
// on each file: one that is not held and does not follow on from the
// window (a random access) is read exactly (the fixed header, then the
// subfield area it announces; the text); one that does fills the window
// from where it starts, so that a walk through a base written in order
// reads each of those files in 64 KiB pieces. A text longer than that is
// read in pieces of it, straight into the message.
//
// From Open to Close the base is locked as the tossers and readers of the
// system lock it (a write lock on byte 0 of the .JHR file), so no other
// program writes it meanwhile; Open waits for a lock held by another
// program (LockWaiting) and reads and creates nothing before it holds it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/jam/jam_file.h"
#include "msgbase/jam/jam_records.h"
#include "msgbase/jam/jam_stored_entries.h"
#include "msgbase/message_base.h"
#include "support/fido_address.h"
#include "support/file_lock.h"
#include "support/file_object.h"

namespace tolkar {

// Status codes of the JAM format.
inline constexpr int32_t JamErrNoHeaderFile = 0x2000;
inline constexpr int32_t JamErrNoIndexFile = 0x2001;
inline constexpr int32_t JamErrNoTextFile = 0x2002;
inline constexpr int32_t JamErrOpenHeader = 0x2003;
inline constexpr int32_t JamErrOpenIndex = 0x2004;
inline constexpr int32_t JamErrOpenText = 0x2005;
inline constexpr int32_t JamErrRead = 0x2006;
inline constexpr int32_t JamErrBadHdrOffset = 0x2007;
inline constexpr int32_t JamErrBadTxtOffset = 0x2008;
// A write to the .JDT, .JHR or .JDX file failed while storing a message.
inline constexpr int32_t JamErrWrite = 0x2009;
inline constexpr int32_t JamErrCreateHeader = 0x200A;
inline constexpr int32_t JamErrCreateIndex = 0x200B;
inline constexpr int32_t JamErrCreateText = 0x200C;
// Not produced: a missing .JLR file is created on Open.
inline constexpr int32_t JamErrNoLastRead = 0x200D;
// Open: another program held the base's lock for the whole wait.
inline constexpr int32_t JamErrLocked = 0x200E;
inline constexpr int32_t JamErrLastRead = 0x200F;

class JamMessageBase : public MessageBase {
 public:
  // A closed base: no files, no current message.
  JamMessageBase();
  // Done: CloseMessage, then Close.
  ~JamMessageBase() override;

  // Opens the base at `path` (without extension). The .JHR, .JDX and .JDT
  // files must exist (JamErrNoHeaderFile/NoIndexFile/NoTextFile); then the
  // lock is taken (JamErrLocked when it cannot be); a missing .JLR file is
  // created where nothing of its name is. The index is rebuilt when its
  // record count disagrees with ActiveMsgs. On failure the object is left
  // closed.
  bool Open(const std::string& path) override;
  // Makes a new, empty base at `path`, replacing one that is there, and
  // leaves it open.
  bool Create(const std::string& path) override;
  // Whether the .JHR, .JDX and .JDT files of `path` exist (the .JLR file is
  // not needed: Open creates it).
  bool Exists(const std::string& path) override;
  // Writes the base header back, releases the four files, then the lock.
  void Close() override;
  // Whether message n has an index entry that is not deleted.
  bool MessageExists(int32_t n) override;
  int32_t CurrentNumber() override;
  // The shared walk, with the numbers outside BaseMsgNum .. HighestNumber
  // stepped over at once: none of them exists, and a base whose numbering
  // starts high must not cost one step per missing number.
  void SeekNext() override;
  void SeekPrior() override;
  int32_t GetPosition() override;
  void SetPosition(int32_t pos) override;
  // Loads header, subfields and text of message Current; on failure
  // Status is JamErrRead, JamErrBadHdrOffset or JamErrBadTxtOffset and no
  // text is left.
  bool OpenMessage() override;
  // As OpenMessage, but the text holds only the leading control lines.
  bool OpenMessageHeader() override;
  // Releases the text; false when none was loaded.
  bool CloseMessage() override;
  // BaseMsgNum + ActiveMsgs: one past the last index entry.
  int32_t HighestNumber() override;
  int32_t MessageCount() override;
  std::string GetFrom() override;
  std::string GetTo() override;
  std::string GetSubject() override;
  // The OADDRESS and DADDRESS subfields the message was read with (none
  // for a new message), then the control lines of the text (MSGID, INTL,
  // FMPT, TOPT), as they override them.
  void GetOrigAddress(FidoAddress& addr) override;
  void GetDestAddress(FidoAddress& addr) override;
  void GetAddresses(FidoAddress& orig, FidoAddress& dest) override;
  // At most 255 characters; nothing reaches the files before WriteMessage.
  void SetFrom(const std::string& name) override;
  void SetTo(const std::string& name) override;
  void SetSubject(const std::string& subject) override;
  // One interface mask at a time; a mask without a JAM bit reads false and
  // changes nothing.
  bool HasAttribute(uint32_t mask) override;
  void SetAttribute(uint32_t mask, bool on) override;
  void GetDateWritten(MsgDateTime& when) override;
  void GetDateArrived(MsgDateTime& when) override;
  void SetDateWritten(const MsgDateTime& when) override;
  void SetDateArrived(const MsgDateTime& when) override;
  // Stores the current message (loaded or new) as a complete new copy and
  // points its index entry at it. False, with Status JamErrWrite, when a
  // write fails; the index entry is then left as it was.
  bool WriteMessage() override;
  // Rewrites the 76-byte fixed header of the message last loaded or stored,
  // in place. False when the current message has no stored header yet.
  bool WriteHeader() override;
  // A new, empty message at the next index position, with the message-type
  // bit of the base's mail type (TYPEECHO, TYPENET or TYPELOCAL); it reaches
  // the files only with WriteMessage.
  bool StartNewMessage() override;
  // Removes the current message's index entry; later messages move down
  // by one number.
  bool DeleteMessage() override;
  // HighReadMsg of the lastread record of `user`, or 0.
  int32_t GetLastRead(int32_t user) override;
  // Rewrites the record of `user` in place, or appends one.
  void SetLastRead(int32_t user, int32_t n) override;

  // The i-th subfield (from 1) of the current header: its LoID and its data
  // cut to 255 bytes. False when there is no i-th subfield.
  bool GetSubfield(int32_t i, uint16_t& id, std::string& data) const;
  // Appends one subfield to the current header (data cut to 255 bytes).
  // False, and nothing added, when it does not fit in the 12288-byte
  // subfield area or an earlier one did not.
  bool AddSubfield(uint16_t id, const std::string& data);

  // Read-only views for inspection.
  const JamBaseHeader& BaseHeader() const { return BaseHdr; }
  const JamMsgHeader& MessageHeader() const { return Hdr; }
  int32_t IndexPosition() const { return IdxPos; }
  int32_t HeaderPosition() const { return HdrPos; }
  const std::string& GetBasePath() const { return BasePath; }

 private:
  // A subfield as it was read, for those written back unchanged.
  struct RawSubfield {
    uint16_t LoID = 0;
    uint16_t HiID = 0;
    std::string Data;
  };

  // What ReadIndexRecord found.
  enum class IndexRead { kRecord, kNoRecord, kFailed };

  // ClearError and Flush on the .JDX, .JDT, .JHR and .JLR files.
  void SyncFiles();
  // Rewrites the .JDX file without its deleted entries (jam_index_rebuild.h);
  // recounts ActiveMsgs.
  void RebuildIndex();
  // The index record at position k (from 0) through the block cache:
  // kNoRecord when the file does not hold all of it (or is failed),
  // kFailed when reading it fails.
  IndexRead ReadIndexRecord(int64_t k, JamIndexRecord& rec);
  // The header bytes [pos, pos + 76 + subfield length) read from the .JHR
  // window, no further than `limit`; none when a read fails. `sub` gets
  // the subfield length that is read.
  const uint8_t* ReadHeaderBytes(int32_t pos, int32_t limit, uint32_t& sub);
  // The text bytes [pos, pos + len) (len at most the window) from the .JDT
  // window, no further than `limit`; none when a read fails.
  const uint8_t* ReadTextBytes(int32_t pos, uint32_t len, int32_t limit);
  // Drops every file without writing anything.
  void ReleaseFiles();
  bool FilesOpen() const;
  // The name of one of the four files: as it exists on disk, or, for a
  // missing one, in the case of an existing sibling, or else BasePath + ext.
  std::string FileName(const char* ext) const;
  // Clears the fields a message fills in from its header (names, subject,
  // addresses, the subfields kept for the next store); used by the loading
  // and by StartNewMessage.
  void ClearFields();
  // Steps shared by OpenMessage and OpenMessageHeader: the index entry, the
  // header and its subfields, the fields of the first pass.
  bool LoadHeader();
  // Appends the text lines of the subfields to `lead` (those that go
  // before the body) and to `trail` (Via, SEEN-BY and PATH, which go after
  // it, in that order), each line ending in CR; `trail_ends` gets where
  // each trailing line ends.
  void SubfieldLines(std::string& lead, std::string& trail, std::vector<uint32_t>& trail_ends);
  // Appends the trailing lines after a body that does not fit the window:
  // as the lines are written one by one.
  void WriteTrailingLines();
  void AppendSubfield(uint16_t lo, uint16_t hi, const char* data, uint32_t len);
  // Applies the address control lines among `lines` to orig and dest, as
  // the shared scan does; with skip_msgid the MSGID line is passed over.
  void AddressesFromLines(const std::vector<std::string_view>& lines, bool skip_msgid,
                          FidoAddress& orig, FidoAddress& dest);

  std::unique_ptr<FileObject> JlrFile;
  int32_t NewTxtOffset = 0;
  int32_t NewTxtLen = 0;
  JamBaseHeader BaseHdr;
  int32_t HdrPos = 0;
  JamIndexRecord IdxRec;
  int32_t IdxPos = 0;
  FidoAddress OrigAddr;
  FidoAddress DestAddr;
  std::string MsgFrom;
  std::string MsgTo;
  std::string MsgSubject;
  std::string BasePath;
  // The current header: the fixed part and the bytes of its subfield area
  // (never more than kJamSubfieldArea).
  JamMsgHeader Hdr;
  std::vector<uint8_t> Subfields;
  // The three files, each with its read window and its size (jam_file.h);
  // the index window holds 8192 records.
  static constexpr uint32_t kReadWindow = 65536;
  JamFile JhrFile{kReadWindow};
  JamFile JdxFile{kReadWindow};
  JamFile JdtFile{kReadWindow};
  // Held from Open or Create to Close.
  std::unique_ptr<FileLock> Lock;

  // What a loaded message carries over when it is stored again.
  bool loaded_ = false;          // the current message was read from the files
  bool header_stored_ = false;   // HdrPos holds the current message's header
  bool subfields_full_ = false;  // a subfield did not fit; the rest are left out
  FidoAddress loaded_orig_;
  FidoAddress loaded_dest_;
  bool had_oaddress_ = false;
  bool had_daddress_ = false;
  std::string oaddress_data_;
  std::string daddress_data_;
  std::vector<RawSubfield> kept_;  // subfields not interpreted, in read order
  // The sizes of the .JHR and .JDT files when the base was opened, and the
  // index positions (records) whose entries were stored since: any other
  // entry's header and text are read only from what the files held then.
  int32_t jhr_open_size_ = 0;
  int32_t jdt_open_size_ = 0;
  JamStoredEntries stored_entries_;
  // How far the current message's text may be read: the .JDT size at Open,
  // or now for an entry stored since.
  int32_t text_limit_ = 0;
  // The message text as it is put together before it goes into the text
  // object in one write; kept from message to message for its room.
  std::string text_scratch_;
  std::string trail_scratch_;
  std::vector<uint32_t> trail_ends_;
  // The subfields that become trailing lines, in the order read.
  struct TrailRef {
    uint8_t kind;  // 0 Via, 1 SEEN-BY, 2 PATH
    const char* data;
    std::size_t len;
  };
  std::vector<TrailRef> trail_refs_;
};

}  // namespace tolkar
