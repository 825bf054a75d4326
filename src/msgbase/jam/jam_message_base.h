#pragma once

// The message base in the JAM format: a header file (.JHR), an index file
// (.JDX), a text file (.JDT) and a lastread file (.JLR) that share one base
// path.
//
// Numbers. A message's number is BaseMsgNum + its index position, in
// unsigned 32-bit arithmetic (held in the interface's 32-bit field, so a
// number of 2^31 or more reads negative there, and a base whose BaseMsgNum
// is 0 has a message numbered 0). Nothing ever moves an index entry: a
// message keeps its number for good. An entry is deleted when its HdrOffset
// is 0xFFFFFFFF or its header carries MSG_DELETED; a deleted message is
// passed over by every seek without a word, is never loaded, and does not
// count in ActiveMsgs. A new message takes the position after the last
// entry of the file (a cut record at the end takes a position too), so it
// never takes a number an entry had; ActiveMsgs plays no part in numbering.
//
// Opening changes nothing: the base is read as it stands, whatever its
// ActiveMsgs says. Only an index that is missing, or one whose reading
// fails, is made anew from the message headers (jam_index_rebuild.h) and
// written. Disagreements met (ActiveMsgs against the live messages, a cut
// index record, a rebuilt index) go into Notice for the application.
// Close writes the base header only when the session wrote to the base;
// its ActiveMsgs is then the number of live messages.
//
// Loading a message turns its subfields into the fields of the object and
// into control lines of the text (MSGID, REPLY, PID, other kludges and
// FLAGS before the body; Via, SEEN-BY and PATH after it). A subfield's
// identifier is LoID + 65536 * HiID: one with a HiID other than 0 is none
// of the known ones and is kept byte for byte.
//
// Storing. A loaded (or stored) message whose text, names, subject and
// header fields other than Attribute are as they were is stored by writing
// its Attribute in place, four bytes: subfields and text stay byte for
// byte and no file grows. (Not where another entry's header shares those
// bytes, as in a base whose index points into the middle of a header: the
// message is then stored as a new copy, and the shared header is left as
// it is. A header whose subfields run past the end of the file, which
// would take in what is appended later, is replaced by a whole copy
// whenever it is stored, changed or not.) Any other store writes a complete new copy of
// header, subfields and text at the ends of the .JHR and .JDT files and
// points the message's index entry at it last, so that a failed write never
// leaves an entry pointing at a copy that is not all there; the copy it
// replaces is then flagged MSG_DELETED (with TxtLen 0), so that no second
// live header of the message exists. A write that fails is undone as far
// as it can be: the files are cut back to their sizes before the store, so
// that nothing a later store appends lands behind a cut header or text.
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
// read in pieces of it, straight into the message. A seek looks at the
// header of each entry it passes (for MSG_DELETED) through the same window
// the loading then uses.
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

#include "msgbase/jam/jam_entry_states.h"
#include "msgbase/jam/jam_file.h"
#include "msgbase/jam/jam_header_extents.h"
#include "msgbase/jam/jam_numbering.h"
#include "msgbase/jam/jam_records.h"
#include "msgbase/message_base.h"
#include "support/fido_address.h"
#include "support/file_lock.h"
#include "support/file_object.h"

namespace tolkar {

// Status codes of the JAM format.
inline constexpr int32_t JamErrNoHeaderFile = 0x2000;
// Not produced: a missing .JDX file is made anew from the headers on Open.
inline constexpr int32_t JamErrNoIndexFile = 0x2001;
inline constexpr int32_t JamErrNoTextFile = 0x2002;
inline constexpr int32_t JamErrOpenHeader = 0x2003;
// Also: the .JDX file could not be read and could not be made anew.
inline constexpr int32_t JamErrOpenIndex = 0x2004;
inline constexpr int32_t JamErrOpenText = 0x2005;
inline constexpr int32_t JamErrRead = 0x2006;
// The entry names no header in the file; also a deleted message.
inline constexpr int32_t JamErrBadHdrOffset = 0x2007;
inline constexpr int32_t JamErrBadTxtOffset = 0x2008;
// A write to the .JDT, .JHR or .JDX file failed while storing a message.
inline constexpr int32_t JamErrWrite = 0x2009;
inline constexpr int32_t JamErrCreateHeader = 0x200A;
// Also: a missing .JDX file could not be made anew on Open.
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

  // Opens the base at `path` (without extension). The .JHR and .JDT files
  // must exist (JamErrNoHeaderFile, JamErrNoTextFile); then the lock is
  // taken (JamErrLocked when it cannot be); a missing .JLR file is created
  // where nothing of its name is. A missing .JDX file is made anew from the
  // headers (JamErrCreateIndex when it cannot be made), as is one whose
  // reading fails (JamErrOpenIndex when it cannot be written then). On
  // failure the object is left closed.
  bool Open(const std::string& path) override;
  // Makes a new, empty base at `path`, replacing one that is there, and
  // leaves it open.
  bool Create(const std::string& path) override;
  // Whether the .JHR and .JDT files of `path` exist (the others are not
  // needed: Open makes them).
  bool Exists(const std::string& path) override;
  // Status 0; when the session wrote to the base, the base header is
  // written back with ActiveMsgs the number of live messages (Status
  // JamErrWrite when that write fails). Then the four files and the lock
  // are released.
  void Close() override;
  // Whether message n has an index entry that is not deleted (a damaged
  // one, whose header cannot be read, exists: loading it reports why).
  bool MessageExists(int32_t n) override;
  int32_t CurrentNumber() override;
  // Seeks over index positions. SeekFrom(n) starts at n's position; 1, the
  // first number there is, and a number below BaseMsgNum start at the first
  // entry, whatever the numbering (so a walk from 1 also finds a message
  // numbered 0, and one numbered 2^31 or more); a number past the last
  // entry finds nothing. SeekNext and SeekPrior move one existing entry on
  // or back from the current one. Where nothing is found, Current is 0.
  void SeekFrom(int32_t n) override;
  void SeekNext() override;
  void SeekPrior() override;
  // Whether a message is current: Current != 0, or message 0 is current.
  bool SeekFound() override;
  // The number of the current message; SetPosition(n) makes message n
  // current (SeekFound is true when n is a number of the base).
  int32_t GetPosition() override;
  void SetPosition(int32_t pos) override;
  // Loads header, subfields and text of message Current; on failure
  // Status is JamErrRead, JamErrBadHdrOffset (also for a deleted message)
  // or JamErrBadTxtOffset and no text is left.
  bool OpenMessage() override;
  // As OpenMessage, but the text holds only the leading control lines.
  bool OpenMessageHeader() override;
  // Releases the text; false when none was loaded.
  bool CloseMessage() override;
  // BaseMsgNum + the number of index positions: one past the last entry.
  int32_t HighestNumber() override;
  // ActiveMsgs as read, with the messages this session stored and deleted.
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
  // Stores the current message: its Attribute in place when nothing else
  // changed since it was loaded or stored, otherwise a complete new copy
  // (see above). False, with Status JamErrWrite, when a write fails (the
  // index entry is then left as it was), when no entry can be written, or
  // when a message loaded without its body (OpenMessageHeader) was changed
  // beyond its Attribute.
  bool WriteMessage() override;
  // Rewrites the 76-byte fixed header of the message last loaded or stored,
  // in place. False when the current message has no stored header yet.
  bool WriteHeader() override;
  // A new, empty message at the next index position, with the message-type
  // bit of the base's mail type (TYPEECHO, TYPENET or TYPELOCAL); it reaches
  // the files only with WriteMessage. False (JamErrWrite, no text) when the
  // size of the index cannot be learnt.
  bool StartNewMessage() override;
  // Deletes the current message as the other programs do: its header gets
  // MSG_DELETED and TxtLen 0 in place, its index entry 0xFFFFFFFF in both
  // fields; no other entry moves. A message already deleted stays so
  // (true); false with Status JamErrWrite when a write fails (what it wrote
  // is put back as far as it can be), JamErrRead when the entry cannot be
  // read.
  bool DeleteMessage() override;
  // HighReadMsg of the lastread record of `user`, or 0.
  int32_t GetLastRead(int32_t user) override;
  // Rewrites the record of `user` in place, or appends one.
  void SetLastRead(int32_t user, int32_t n) override;

  // The i-th subfield (from 1) of the current header: its 32-bit
  // identifier (LoID + 65536 * HiID) and its data cut to 255 bytes. False
  // when there is no i-th subfield.
  bool GetSubfield(int32_t i, uint32_t& id, std::string& data) const;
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
  // Open's work on the index: makes a missing one, reads the whole of an
  // existing one and makes it anew when that fails. False, with Status
  // set, when the base cannot be used.
  bool SettleIndex(bool missing);
  // Makes the index anew from the headers and writes it to JdxFile from
  // its start (cutting what lies behind). False when the headers cannot be
  // read or the index cannot be written.
  bool RebuildIndex(const char* why);
  // Whole index records, and positions (a cut record at the end is one).
  int64_t IndexRecords();
  int64_t IndexSlots();
  // The numbers of the base as it stands (jam_numbering.h).
  JamNumbering Numbering();
  // Makes position k current (Current its number), or none.
  void SetCurrentAt(int64_t k);
  void ClearCurrent();
  // The first existing entry at or after position k, going forwards, or at
  // or before it, going backwards; -1 when there is none.
  int64_t FindExisting(int64_t k, bool forwards);
  // Whether the entry at position k names a message (see
  // jam_entry_states.h); learnt once and kept.
  JamEntryStates::Kind KindAt(int64_t k);
  // The number of live messages: every position's kind, learnt where it is
  // not known yet.
  int32_t CountLive();
  // Adds the disagreement between ActiveMsgs and the live messages to
  // Notice, once, as soon as every position's kind is known.
  void NoteCountOnceKnown();
  // After a new message is stored: ModCounter and ActiveMsgs (the live
  // messages) into the base header at once, when every entry's kind is
  // known, so that a run stopped before its Close leaves the counts of
  // what it stored. Otherwise they wait for Close.
  void WriteCountsOnceKnown();
  void AddNotice(const std::string& text);
  // The index record at position k (from 0) through the block cache:
  // kNoRecord when the file does not hold all of it (or is failed),
  // kFailed when reading it fails.
  IndexRead ReadIndexRecord(int64_t k, JamIndexRecord& rec);
  // How far the header and the text of the entry at position k may be
  // read: the sizes when the base was opened, or now for an entry stored
  // since.
  int32_t HeaderLimit(int64_t k);
  int32_t TextLimit(int64_t k);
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
  // The whole text of the current message.
  void ReadWholeText(std::string& out);
  // Takes the current message as it now stands in the files: the base of
  // the next store's comparison.
  void RememberStored(std::string text);
  // Whether the current message differs from what its stored header and
  // text hold in anything but its Attribute.
  bool ChangedSinceStored(const std::string& text) const;
  // The two ways of storing.
  bool StoreAttributeInPlace(std::string text);
  bool StoreNewCopy(std::string text);
  // Whether the bytes [from, to) of the header at `header_pos`, named by
  // the entry at position k, may be written in place: a header stored
  // during this session is the entry's alone; one that was there is when
  // no other entry's header shares any of those bytes (a damaged base).
  bool OwnsHeaderBytes(int64_t k, int32_t header_pos, int32_t from, int32_t to);
  // Cuts the three files back to the sizes they had before a store that
  // failed (a file already that short is left alone).
  void CutBack(int32_t jdx_size, int32_t jhr_size, int32_t jdt_size);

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
  bool header_only_ = false;     // ... by OpenMessageHeader, without its body
  bool header_stored_ = false;   // HdrPos holds the current message's header
  bool subfields_full_ = false;  // a subfield did not fit; the rest are left out
  FidoAddress loaded_orig_;
  FidoAddress loaded_dest_;
  bool had_oaddress_ = false;
  bool had_daddress_ = false;
  std::string oaddress_data_;
  std::string daddress_data_;
  std::vector<RawSubfield> kept_;  // subfields not interpreted, in read order
  // The current message as its stored header and text hold it (valid while
  // header_stored_): the fixed header as it is in the file and the text as
  // it loads; whether a setter changed a name or the subject since.
  JamMsgHeader stored_hdr_;
  std::string stored_text_;
  bool names_changed_ = false;
  // Its subfields run on past the end of the .JHR file (a damaged header).
  bool header_runs_past_end_ = false;
  // Message number 0 is current (Current alone cannot tell it from none).
  bool current_is_zero_ = false;
  // The session wrote to the base: Close writes its header.
  bool dirty_ = false;
  // ActiveMsgs as read, and the messages stored and deleted since.
  int32_t active_ = 0;
  bool count_noted_ = false;
  // The sizes of the .JHR and .JDT files when the base was opened; what is
  // known of each index position (jam_entry_states.h). An entry not stored
  // since has its header and text read only from what the files held then.
  int32_t jhr_open_size_ = 0;
  int32_t jdt_open_size_ = 0;
  JamEntryStates entries_;
  // Where the entries' headers lie, taken when a write in place first asks
  // (jam_header_extents.h); false in extents_readable_ when reading them
  // failed, and no header that was there is then written in place.
  JamHeaderExtents extents_;
  bool extents_readable_ = true;
  // How far the current message's text may be read.
  int32_t text_limit_ = 0;
  // The message text as it is put together before it goes into the text
  // object in one write; kept from message to message for its room.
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
