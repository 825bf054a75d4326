#pragma once

// The *.MSG message base: one directory in which message n is the file
// "n.MSG", a 190-byte header (msg_header.h) followed by the text and one
// NUL. The directory is found once, when the base is opened or created,
// and read once: which numbers exist goes into a PresenceTable, and the
// run keeps it up to date with the messages it publishes and deletes. The
// header of the current message is kept in memory and its whole text in
// the base's text object; a message file is read and written in large
// pieces (one of each for a message of the usual size).
//
// File names are matched without regard to case ("17.msg" is message 17).
// New message files take the case of the base's existing ones: "N.msg"
// when every message file found is spelled ".msg", "N.MSG" otherwise. A
// message is opened under the name the listing found for it: the base
// keeps the spelling of each message file that is not spelled in that
// usual way (of several spellings of one name, the first in byte order),
// so no open looks for a name without regard to case.
//
// From Open to Close the directory is locked (an flock on the directory
// itself, LockWaiting), so two runs never work on it at the same time; the
// lock makes no file and is not seen by tossers and readers, which may go
// on adding messages meanwhile.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "msgbase/msg/msg_header.h"
#include "msgbase/msg/presence_table.h"
#include "support/file_lock.h"
#include "support/file_object.h"

namespace tolkar {

// Status codes of this format.
inline constexpr int32_t MsgErrNoDirectory = 0x1000;  // Open: no such directory
inline constexpr int32_t MsgErrNoMessage = 0x1001;    // no message of that number
inline constexpr int32_t MsgErrOpenFailed = 0x1002;   // message file not usable
inline constexpr int32_t MsgErrNotOpen = 0x1003;      // no message is open
inline constexpr int32_t MsgErrLocked = 0x1004;       // Open: another run holds the directory

class FidoMessageBase : public MessageBase {
 public:
  // Names give numbers 1..32767; a new message is never numbered higher, so
  // that every message written is seen by the next Open.
  static constexpr int32_t kMaxMessageNumber = 32767;

  FidoMessageBase();
  // CloseMessage, then Close.
  ~FidoMessageBase() override;

  // Opens the existing directory `path` ("\" or "/" separated), locks it
  // and lists its message files. A missing directory: false,
  // MsgErrNoDirectory; a lock held by another run for the whole wait:
  // false, MsgErrLocked.
  bool Open(const std::string& path) override;
  // Makes every missing level of `path`, then opens it; false only when the
  // lock cannot be taken (MsgErrLocked) or the directory cannot be made.
  bool Create(const std::string& path) override;
  // Whether the directory exists.
  bool Exists(const std::string& path) override;
  // Forgets the directory and releases its lock. An open message stays
  // open.
  void Close() override;
  // Whether message n was listed or created (and not deleted).
  bool MessageExists(int32_t n) override;
  int32_t CurrentNumber() override;
  // The position is the message number.
  int32_t GetPosition() override;
  void SetPosition(int32_t pos) override;
  // Loads the header and the whole text of message Current: every byte
  // after the header, but for a final NUL. Fails with MsgErrNoMessage when
  // Current does not exist (an open message then stays open), and with
  // MsgErrOpenFailed when the file cannot be opened or read, or is shorter
  // than a header (no message is open then).
  bool OpenMessage() override;
  // As OpenMessage, but the text gets only the leading control lines. Such
  // a message cannot be stored with WriteMessage (its body would be lost);
  // WriteHeader works.
  bool OpenMessageHeader() override;
  // Releases the message file and the text (a new message not yet stored
  // leaves no file behind); false with MsgErrNotOpen when no message is
  // open.
  bool CloseMessage() override;
  int32_t HighestNumber() override;
  int32_t MessageCount() override;
  std::string GetFrom() override;
  std::string GetTo() override;
  std::string GetSubject() override;
  // Net and node from the header, then the control lines (INTL, FMPT,
  // TOPT, MSGID) of the text; a zone still 0 becomes 2.
  void GetOrigAddress(FidoAddress& addr) override;
  void GetDestAddress(FidoAddress& addr) override;
  void GetAddresses(FidoAddress& orig, FidoAddress& dest) override;
  // Stored cut to 35, 35 and 71 bytes.
  void SetFrom(const std::string& name) override;
  void SetTo(const std::string& name) override;
  void SetSubject(const std::string& subject) override;
  // The shared control-line work, then net and node into the header.
  void SetOrigAddress(const FidoAddress& addr, bool fresh_msgid) override;
  void SetDestAddress(const FidoAddress& addr) override;
  void SetAddresses(const FidoAddress& orig, const FidoAddress& dest,
                    bool fresh_msgid) override;
  // The header bit of a mapped mask; false for an unmapped one.
  bool HasAttribute(uint32_t mask) override;
  // Sets or clears the header bit and keeps the FLAGS line in step for the
  // masks that have a FLAGS name. An unmapped mask changes nothing.
  void SetAttribute(uint32_t mask, bool on) override;
  // Parsed from the date text (the stamp is not consulted).
  void GetDateWritten(MsgDateTime& when) override;
  // Unpacked from the arrival stamp; Hundredths keeps its value.
  void GetDateArrived(MsgDateTime& when) override;
  // The date text and the written stamp.
  void SetDateWritten(const MsgDateTime& when) override;
  void SetDateArrived(const MsgDateTime& when) override;
  // Stores header, text and one NUL into the open message file and cuts
  // the file there. A message loaded from the base is not overwritten in
  // place: its new form is written to a file of its own beside it, which
  // takes the message's name only when all of it is written, so a full disk
  // or a failing write leaves the stored message as it was. (Where no such
  // file can be made, as in a read-only directory, the message is rewritten
  // in place.) False with MsgErrNotOpen when no message is open (or only
  // its control lines were loaded), with MsgErrOpenFailed when a write
  // fails.
  bool WriteMessage() override;
  // Rewrites only the 190 header bytes; failures as WriteMessage.
  bool WriteHeader() override;
  // Makes message HighestNumber + 1 current with an empty text, zeroes the
  // header and stamps the dates. Its file is made without a name
  // (DiskFile::kUnnamed) where the file system allows, otherwise under a
  // temporary name ("N.$$$", only where nothing of that name is), and gets
  // its number from WriteMessage, which writes it whole and then publishes
  // it under the first number from Current on that the listing, kept in
  // step with this base's own publishes, shows free and that no entry of
  // the directory holds (PublishUnnamedFile, PublishFile: never over an
  // entry, never through a link): a message a tosser added meanwhile is
  // never overwritten, and its number is not tried again by a later new
  // message. An unnamed file is published under the exact spelling of its
  // number; a named one goes through the lookup without regard to case.
  // Past kMaxMessageNumber, or when the file cannot be made, the answer is
  // false, no message is open and Status is MsgErrOpenFailed; a failed
  // WriteMessage of a new message leaves no file behind.
  bool StartNewMessage() override;
  // Deletes the file of message Current; whether it was deleted. An open
  // message file is not closed.
  bool DeleteMessage() override;
  // Entry `user` of the "lastread" file; 0 when it is missing or short.
  int32_t GetLastRead(int32_t user) override;
  // Stores the low 16 bits of n as entry `user`, creating the file where
  // nothing of its name is.
  void SetLastRead(int32_t user, int32_t n) override;

 protected:
  // Reads the directory once (DirSearch::ListEntries) and marks each plain
  // file matching "*.MSG" whose part before the first "." is a decimal
  // number in 1..kMaxMessageNumber; keeps the spelling of the messages
  // whose own name ("N.MSG" in any case) is not spelled the usual way;
  // removes the temporary files ("N.$$$") a stopped run left.
  void ScanDirectory();
  // The file name of message n, spelled in the case of the base.
  std::string MessageFileName(int32_t n) const;
  // The file name of message n as the listing found it: its own spelling
  // where the base keeps one, otherwise MessageFileName.
  std::string StoredFileName(int32_t n);

 private:
  // Takes the lock of directory_ and lists it.
  bool LockAndScan();
  bool LoadMessage(bool whole_text);
  // The header and every byte after it (but a final NUL) of the file just
  // opened, `size` bytes long, into `raw` and `text`; false when a read
  // fails.
  bool ReadWhole(FileObject& file, uint32_t size, MsgHeaderBytes& raw, FileObject& text);
  // The header and the leading control lines of the file just opened.
  bool ReadControlLines(FileObject& file, MsgHeaderBytes& raw, FileObject& text);
  bool FileWriteOk();
  // Header, text and the closing NUL from offset 0 of `file`.
  void PutMessage(FileObject& file);
  // The buffer the pieces of message files pass through, made on first use.
  uint8_t* Piece();
  // Where spellings_ holds message n, or its end.
  std::vector<uint32_t>::iterator FindSpelling(int32_t n);
  // The temporary name of message n's file while it is written, and that
  // file made anew (one left by a stopped run is removed first); none when
  // it cannot be made.
  std::string TemporaryName(int32_t n) const;
  std::unique_ptr<FileObject> CreateTemporary(int32_t n);
  // The file of new message n made without a name (known as
  // TemporaryName(n) until it is published); none where the file system
  // cannot make one.
  std::unique_ptr<FileObject> CreateUnnamed(int32_t n);
  // WriteMessage of a new message: written whole under its temporary name,
  // then published under its number; on failure nothing of it is left.
  bool PublishNew();
  // Gives the written new file the first free number from Current on.
  bool PublishUnderFreeNumber();
  // One attempt to publish the written new file as message n: 0, EEXIST
  // when the name is taken, another errno when it failed. An unnamed file
  // that cannot be linked is written again under its temporary name first.
  int PublishAs(int32_t n);
  // WriteMessage of a loaded message through a file beside it; false when
  // that file cannot be made (`made` false) or a write fails (`made` true).
  bool ReplaceByCopy(bool& made);

  std::string directory_;  // ends in "/" once Open or Create stored it
  std::unique_ptr<FileLock> lock_;  // held from Open or Create to Close
  PresenceTable presence_;
  int32_t highest_ = 0;
  // The highest number a publish found taken by an entry the listing did
  // not have (0: none); later publishes start above it.
  int32_t taken_meanwhile_ = 0;
  bool lower_case_names_ = false;
  // n << 3 | spelling (bits 2, 1, 0: capital "M", "S", "G") for each
  // message whose file is not spelled the usual way, sorted by n.
  std::vector<uint32_t> spellings_;
  std::vector<uint8_t> piece_;
  std::unique_ptr<FileObject> message_file_;
  // The name the open message file was opened under, and whether
  // StartNewMessage made it (nothing stored in it yet to keep safe).
  std::string message_name_;
  bool new_file_ = false;
  // The new message's file has no name yet (DiskFile::kUnnamed).
  bool unnamed_ = false;
  // Files without a name cannot be made or linked in this directory.
  bool unnamed_refused_ = false;
  MsgHeader header_;
  bool header_only_ = false;  // the text holds only the control lines
};

}  // namespace tolkar
