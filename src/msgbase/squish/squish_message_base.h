#pragma once

// A message base in the Squish files: the data file (BasePath + "SQD") with
// its base header and one frame per message, the index file ("SQI") with
// one record per message, and the lastread file ("SQL").
//
// Message numbers of this format are the unique numbers (umsgid) of the
// messages; navigation walks the index file record by record. While the
// base is open its data and index files stay open and the base header is
// held in memory; Close, WriteMessage and DeleteMessage write it back.
//
// The files are read in large pieces: the index through the windows of
// squish_index_file.h (Open reads it once, whole, in blocks), the frames
// through those of squish_data_file.h (a message loads with at most one
// read). The damage checks look frames up in squish_frame_set.h, which
// keeps nothing per message for an index in offset order and a bounded
// amount for any other; so memory does not grow with the base.
//
// Everything read from the files is checked against their real sizes
// before use: a frame whose numbers do not fit is refused, a link that
// names no frame of its chain counts as none, and a damaged free chain
// (a link outside the file, a broken back link or a loop) ends where the
// damage starts. Files are found without regard to case; files created
// beside an existing base take the case of its files.
//
// From Open to Close the base is locked as the tossers and readers of the
// system lock it (a write lock on byte 0 of the data file), so no other
// program writes it meanwhile; Open waits for a lock held by another
// program (LockWaiting) and reads nothing of the base before it holds it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "msgbase/squish/squish_data_file.h"
#include "msgbase/squish/squish_frame_set.h"
#include "msgbase/squish/squish_index_file.h"
#include "msgbase/squish/squish_records.h"
#include "support/file_lock.h"
#include "support/file_object.h"

namespace tolkar {

// Status codes of this format.
inline constexpr int32_t SquishErrNoDataFile = 0x3000;
inline constexpr int32_t SquishErrNoIndexFile = 0x3001;
inline constexpr int32_t SquishErrOpenDataFile = 0x3002;
inline constexpr int32_t SquishErrOpenIndexFile = 0x3003;
inline constexpr int32_t SquishErrBadFrame = 0x3007;
inline constexpr int32_t SquishErrFrameIo = 0x3008;
inline constexpr int32_t SquishErrCreateDataFile = 0x3009;
inline constexpr int32_t SquishErrCreateIndexFile = 0x300A;
// Open: another program held the base's lock for the whole wait.
inline constexpr int32_t SquishErrLocked = 0x300B;

// The longest control line kept when control information becomes text.
inline constexpr std::size_t kSquishMaxControlLine = 16383;
// The most control information (lines and the closing NUL, that is clen)
// that is stored or loaded; lines beyond it are left out when storing.
inline constexpr uint32_t kSquishMaxControlInfo = 65520;

class SquishMessageBase : public MessageBase {
 public:
  SquishMessageBase();
  // Close, then release the text of a message still loaded.
  ~SquishMessageBase() override;

  // Opens the data file, then the index file, both for reading and
  // writing, takes the base's lock and reads the base header. Fails with
  // SquishErrNoDataFile or SquishErrNoIndexFile when a file is missing,
  // SquishErrOpenDataFile or SquishErrOpenIndexFile when it cannot be
  // opened (also for a data file shorter than its base header), and with
  // SquishErrLocked when the lock could not be taken.
  bool Open(const std::string& path) override;
  // Makes a new, empty base (existing files of the names are emptied) and
  // leaves it open and locked. Fails with SquishErrCreateDataFile,
  // SquishErrCreateIndexFile or SquishErrLocked.
  bool Create(const std::string& path) override;
  // Whether both the data and the index file exist.
  bool Exists(const std::string& path) override;
  // Writes the base header, releases both files, then the lock; nothing
  // when closed.
  void Close() override;
  // Whether an index record holds the unique number n.
  bool MessageExists(int32_t n) override;
  int32_t CurrentNumber() override;
  // The first index record whose unique number is n or above; Current 0
  // when there is none.
  void SeekFrom(int32_t n) override;
  // The next (previous) index record; Current 0 past the end (start).
  // Records that hold no unique number are passed over.
  void SeekNext() override;
  void SeekPrior() override;
  bool SeekFound() override;
  // The byte offset of the current index record; SetPosition goes back to
  // one (Current 0 when no record can be read there).
  int32_t GetPosition() override;
  void SetPosition(int32_t pos) override;
  // Loads the frame named by the current index record: header, control
  // information turned into control lines, and the body (without its
  // closing NUL; a body stored without one is kept whole). Fails with
  // SquishErrFrameIo (frame header not readable) or SquishErrBadFrame
  // (not a message frame, or numbers that do not fit the file).
  bool OpenMessage() override;
  // The same, but the text receives the control lines only.
  bool OpenMessageHeader() override;
  bool CloseMessage() override;
  // uid - 1: the unique number last given out.
  int32_t HighestNumber() override;
  // num_msg of the base header.
  int32_t MessageCount() override;
  std::string GetFrom() override;
  std::string GetTo() override;
  std::string GetSubject() override;
  // The orig and dest fields of the header (zero for a new message), then
  // the text's first line and its control lines (MSGID, INTL, FMPT, TOPT),
  // as they override them.
  void GetOrigAddress(FidoAddress& addr) override;
  void GetDestAddress(FidoAddress& addr) override;
  void GetAddresses(FidoAddress& orig, FidoAddress& dest) override;
  // Cut to 35, 35 and 71 bytes.
  void SetFrom(const std::string& name) override;
  void SetTo(const std::string& name) override;
  void SetSubject(const std::string& subject) override;
  bool HasAttribute(uint32_t mask) override;
  void SetAttribute(uint32_t mask, bool on) override;
  void GetDateWritten(MsgDateTime& when) override;
  void GetDateArrived(MsgDateTime& when) override;
  void SetDateWritten(const MsgDateTime& when) override;
  void SetDateArrived(const MsgDateTime& when) override;
  // Stores the message loaded by OpenMessage or started by
  // StartNewMessage: in place when it fits its frame, else in the first
  // free frame that fits, else at the end of the data file. The new frame
  // is written completely before anything points at it. False (with
  // SquishErrFrameIo) when a write fails, and false for a message loaded
  // by OpenMessageHeader, whose body is not in the text.
  bool WriteMessage() override;
  // Rewrites the message header of a loaded or stored message only.
  bool WriteHeader() override;
  // A new message with the next unique number and an empty text. False
  // when the base is closed or has no unique number left; the text of a
  // message still loaded is then released too, so no text is left.
  bool StartNewMessage() override;
  // Removes a loaded or stored message: its index record, then its frame
  // from the message chain to the end of the free chain. False (with
  // SquishErrFrameIo) when a write fails, and when the offsets the damage
  // checks take from the index cannot be copied out of it before its
  // records move; nothing is changed then.
  bool DeleteMessage() override;
  // Entry `user` of the lastread file; 0 when it cannot be read.
  int32_t GetLastRead(int32_t user) override;
  // Stores entry `user`, creating the lastread file when it is missing.
  void SetLastRead(int32_t user, int32_t n) override;

  // The base path with its final ".".
  std::string BasePath;

  // The in-memory base header (for tests and tools).
  const SquishBaseHeader& BaseHeader() const { return base_header_; }
  // The frames known to the damage checks (for tests).
  const SquishFrameSet& KnownFrames() const { return frames_; }
  // The most open-time frame offsets the damage checks keep in memory
  // before sorting them into a temporary file; from the next Open on (for
  // tests).
  void SetFrameMemoryBound(std::size_t bound) { frames_.SetMemoryBound(bound); }

 private:
  enum class Loaded { kNone, kWhole, kHeaderOnly, kNew };

  // A chain of frames and the base header fields that head it.
  struct Chain {
    uint32_t& head;
    uint32_t& tail;
    uint16_t type;
  };
  Chain MessageChain();
  Chain FreeChain();

  // File names: the existing file of the name (found without regard to
  // case), and the name a new file gets.
  std::string ExistingName(const char* ext) const;
  std::string NewName(const char* ext) const;
  void ReleaseFiles();
  // The state of a freshly opened or created base: no message, nothing
  // placed yet, the data file's size noted as it is now.
  void StartSession();
  // Reads the whole index once: the counts, the order of its numbers and
  // the offsets it names. Whether every record could be read.
  bool LearnIndex(uint32_t& records, uint32_t& highest_uid);
  // Makes num_msg and high_msg the number of index records and uid higher
  // than every unique number the index holds.
  void ReconcileCounts(uint32_t records, uint32_t highest_uid);
  // Puts right what a run stopped while it appended a frame leaves: the
  // tail's successor with an index record becomes last_frame, one without
  // is cut off; a data file longer than end_frame is cut back to the end
  // of the frames the index and the free chain reach, which end_frame
  // then names.
  void RepairTail();

  bool Load(bool whole);

  int64_t DataSize();
  // Whether a frame with a data area of frame_length bytes at ofs lies in
  // the data file. A frame that starts in the part of the file that was
  // there when the base was opened must also end there: what lies behind
  // it was appended by this session and belongs to other frames. Behind
  // that part only the frames this session placed there are frames.
  bool FrameFits(uint32_t ofs, uint32_t frame_length);
  // Whether a frame with a data area of frame_length bytes at ofs runs into
  // another frame: one the index named at open or this session placed,
  // found there with the frame id. The data area of a sound frame holds no
  // other frame; one that does (its length damaged) would take in the
  // other message, and rewriting it in place would overwrite it. Also true
  // when the known frames cannot be looked up.
  bool RunsIntoAnotherFrame(uint32_t ofs, uint32_t frame_length);
  // Notes a frame this session placed at ofs.
  void NoteFrame(uint32_t ofs);
  bool ReadFrame(uint32_t ofs, FrameHeader& frame);
  bool WriteFrame(uint32_t ofs, const FrameHeader& frame);
  // Reads the frame at ofs when it is a frame of `type` (and not one of the
  // excluded offsets); otherwise it counts as none.
  bool ReadNeighbour(uint32_t ofs, uint16_t type, FrameHeader& frame, uint32_t exclude1,
                     uint32_t exclude2);
  // Writes the frame of a message being stored at target: frame header,
  // message header, control information, the body from the text at
  // body_start, its closing NUL. False when a write failed.
  bool WriteWholeFrame(uint32_t target, const FrameHeader& frame, const std::string& control,
                       int32_t body_start, uint32_t body_length);

  // Chain steps; false when a write fails.
  bool Unlink(const Chain& chain, uint32_t ofs, const FrameHeader& frame);
  bool Append(const Chain& chain, uint32_t ofs, FrameHeader& frame);
  // The first free frame whose frame_length is at least `length`.
  bool FindFreeFrame(uint32_t length, uint32_t& ofs, FrameHeader& frame);

  bool ReadIndexAt(int32_t pos, IndexRecord& record);
  // Writes the record at pos. With `if_changed` nothing is written when
  // the index holds that record there already.
  bool WriteIndexAt(int32_t pos, const IndexRecord& record, bool if_changed = false);
  int32_t IndexSize();
  // Writes the in-memory base header. With `if_changed` nothing is written
  // when the data file is known to hold those bytes already.
  bool WriteBaseHeader(bool if_changed = false);

  IndexRecord index_record_;
  FrameHeader frame_header_;
  uint32_t frame_offset_ = 0;
  Loaded loaded_ = Loaded::kNone;
  SquishBaseHeader base_header_;
  Xmsg xmsg_;
  // The written date of the loaded message as it was stored.
  DosStamp loaded_written_;
  int32_t index_pos_ = 0;
  // The base header as the data file holds it, known from the read at Open
  // and every write that succeeded since.
  uint8_t disk_header_[kSquishBaseHeaderSize] = {};
  bool disk_header_known_ = false;
  SquishDataFile data_;
  SquishIndexFile index_;
  // Held from Open or Create to Close.
  std::unique_ptr<FileLock> lock_;
  // The size of the data file when the base was opened or created.
  int64_t opened_data_size_ = 0;
  // The frames the index named when the base was opened and every frame
  // placed since.
  SquishFrameSet frames_{index_};
  // The index record of the loaded or new message and its position, kept
  // apart from the navigation so that a seek cannot redirect a store.
  IndexRecord message_record_;
  int32_t message_index_pos_ = 0;
  // Reused buffers: the text of a message being loaded, a frame being
  // stored, a line of a text being stored.
  std::string text_buffer_;
  std::vector<uint8_t> frame_buffer_;
  std::unique_ptr<char[]> line_buffer_;
};

}  // namespace tolkar
