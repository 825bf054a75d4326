#pragma once

// A message base in the Squish files: the data file (BasePath + "SQD") with
// its base header and one frame per message, the index file ("SQI") with
// one record per message, and the lastread file ("SQL").
//
// Message numbers of this format are the unique numbers (umsgid) of the
// messages; navigation walks the index file record by record. While the
// base is open its data and index files stay open and the base header is
// held in memory; WriteMessage and DeleteMessage write it back when they
// change it, and Close when it differs from what the data file holds.
//
// Other programs delete from the same bases: the index may hold blank
// records (squish_records.h), at its end as those programs leave them, or
// in the middle after a crash. They are holes: the walk passes them
// without a word, they are not counted as messages and give no number, and
// a new message's record goes just behind the last record in use (over the
// first blank behind it), so that a reader taking the first num_msg records
// sees it. Nothing is ever put into a hole in the middle.
//
// Open writes nothing but what squish_open_repair.h puts right (what an
// interrupted run of this program left). Counts in the base header that
// disagree with the index are kept as they are on disk and worked around in
// memory: MessageCount gives the records that are not blank, the next
// unique number is above every number in use, and num_msg is never lowered,
// only raised so far that it takes in a new message's record; Open then
// leaves SquishNoteIndexDisagrees in Status and says what disagrees in
// Notice, for the caller to report.
//
// Marking a message (a store of a loaded message whose text and header are
// as they were but for the attribute word) writes that word in place and
// nothing else: the frame, its text, the index and the base header stay
// byte for byte.
//
// The files are read in large pieces: the index through the windows of
// squish_index_file.h (Open reads it once, whole, in blocks), the frames
// through those of squish_data_file.h (a message loads with at most one
// read). The damage checks look frames up in squish_frame_set.h, which
// keeps nothing per message for an index in offset order and a bounded
// amount for any other; so memory does not grow with the base. The free
// chain is read once, as far as the stores need it, and kept in step with
// the session's writes (squish_free_chain.h), so that the first fit is
// found in memory.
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
#include "msgbase/squish/squish_free_chain.h"
#include "msgbase/squish/squish_index_file.h"
#include "msgbase/squish/squish_open_repair.h"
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
// Left in Status by an Open that succeeded (0 otherwise): the base header's
// num_msg or uid disagrees with the index (a record count other than the
// messages it holds, holes among them, a uid not above every number in
// use), or the index could not be read whole, in a way no interrupted run
// of this program explains. Nothing of it is changed on disk.
inline constexpr int32_t SquishNoteIndexDisagrees = 0x300C;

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
  // writing, takes the base's lock, reads the base header and the index,
  // and puts right what an interrupted run of this program left
  // (squish_open_repair.h); nothing else is written. Status is then 0, or
  // SquishNoteIndexDisagrees. Fails with SquishErrNoDataFile or
  // SquishErrNoIndexFile when a file is missing, SquishErrOpenDataFile or
  // SquishErrOpenIndexFile when it cannot be opened (also for a data file
  // shorter than its base header), and with SquishErrLocked when the lock
  // could not be taken.
  bool Open(const std::string& path) override;
  // Makes a new, empty base (existing files of the names are emptied) and
  // leaves it open and locked. Fails with SquishErrCreateDataFile,
  // SquishErrCreateIndexFile or SquishErrLocked.
  bool Create(const std::string& path) override;
  // Whether both the data and the index file exist.
  bool Exists(const std::string& path) override;
  // Sets Status to 0; then, when open, writes the base header if it
  // differs from what the data file holds (Status SquishErrFrameIo when
  // that fails), and releases both files, then the lock.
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
  // The unique number last given out: uid - 1, or the highest number in
  // use when uid is not above it.
  int32_t HighestNumber() override;
  // The index records that are not blank.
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
  // StartNewMessage. A loaded message whose text and header are as stored
  // but for the attribute word gets that word written in place (nothing
  // when it is the same too). Otherwise it is stored whole: in place when
  // it fits its frame, else in the first frame of the free chain (in chain
  // order) that fits, which it takes out of the chain and the base header
  // before writing over it, else at the end of the data file; a free frame
  // is taken whole. The new frame is written completely before
  // anything points at it. A new message's record goes behind the last
  // record in use. After a failed write of the base header, a store that
  // adds or moves a frame first writes the header again and adds nothing
  // when that fails. False (with SquishErrFrameIo) when a write fails, and
  // false for a message loaded by OpenMessageHeader, whose body is not in
  // the text.
  bool WriteMessage() override;
  // Rewrites the message header of a loaded or stored message only.
  bool WriteHeader() override;
  // A new message with the next unique number (uid, or above the highest
  // number in use when uid is not) and an empty text. False when the base
  // is closed or has no unique number left below 2^31; the text of a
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
  // The free chain as the next store searches it, brought up to date (and
  // read, when no store has read it yet), in chain order (for tests).
  std::vector<SquishFreeChain::Frame> HeldFreeChain() {
    return free_chain_.Held(base_header_.free_frame, DataSize());
  }
  // What the index held when the base was opened, and what the repair at
  // open did (for tests and tools).
  const SquishIndexSurvey& IndexSurvey() const { return survey_; }
  const SquishRepairResult& OpenRepair() const { return repair_; }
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
  // Reads the whole index once: its counts, the order of its numbers and
  // the offsets it names (into the frame set).
  SquishIndexSurvey SurveyIndex();
  // What of the base header disagrees with the index, as Notice says it.
  std::string IndexDisagreement() const;
  // The unique number the next new message gets.
  uint32_t NextUid() const;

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
  // Whether ofs names a frame of the chain (one that reads as such).
  bool NamesChainFrame(const Chain& chain, uint32_t ofs);

  // The steps of a store. A plan is what WriteMessage works out before it
  // writes: the control information and body, the frame and where it goes,
  // the index record and where that goes.
  struct StorePlan {
    bool is_new = false;
    std::string control;
    int32_t body_start = 0;
    uint32_t body_length = 0;
    uint32_t msg_length = 0;
    FrameHeader frame;
    FrameHeader old_frame;
    uint32_t old_offset = 0;
    uint32_t target = 0;
    bool in_place = false;
    bool at_end = false;
    IndexRecord record;
    int32_t record_pos = 0;
  };
  // Whether the store of a loaded message would change nothing but the
  // attribute word: the text is what the frame holds and the message
  // header as stored but for that word.
  bool OnlyTheAttributeChanged();
  // The text as the frame holds it, compared piece by piece.
  bool TextMatchesFrame();
  // Writes the attribute word in place.
  bool StoreAttribute();
  // The control lines at the head of the text become the control
  // information; the body starts at the first other line.
  bool CollectControlInformation(StorePlan& plan);
  // The message header's addresses and written date text for the store.
  void PrepareMessageHeader(bool is_new);
  // The frame's place: in place, first fit in the free chain, or the end
  // of the data file (behind every place an index record names).
  bool PlaceFrame(StorePlan& plan);
  // The frame, whole, then its neighbours in the message chain.
  bool WriteFrameAndLinks(StorePlan& plan);
  // The state in memory once the frame and its record are written.
  void CommitStore(const StorePlan& plan);
  // Writes the frame of a message being stored at target: frame header,
  // message header, control information, the body from the text at
  // body_start, its closing NUL. False when a write failed.
  bool WriteWholeFrame(uint32_t target, const FrameHeader& frame, const std::string& control,
                       int32_t body_start, uint32_t body_length);

  // Chain steps; false when a write fails. The head and the tail of a
  // chain move only off the frame itself, or off a place that holds no
  // frame of the chain: never away from a frame that reads.
  bool Unlink(const Chain& chain, uint32_t ofs, const FrameHeader& frame);
  bool Append(const Chain& chain, uint32_t ofs, FrameHeader& frame);
  // The first frame of the free chain whose frame_length is at least
  // `length`, found in the chain held in memory.
  bool FindFreeFrame(uint32_t length, uint32_t& ofs, FrameHeader& frame);
  // Whether the frame at ofs may belong to the free chain: a free frame
  // that lies in the data file and runs into no other frame.
  bool ReadFreeFrame(uint32_t ofs, FrameHeader& frame);

  bool ReadIndexAt(int32_t pos, IndexRecord& record);
  // Writes the record at pos. With `if_changed` nothing is written when
  // the index holds that record there already.
  bool WriteIndexAt(int32_t pos, const IndexRecord& record, bool if_changed = false);
  int32_t IndexSize();
  // Writes the in-memory base header. With `if_changed` nothing is written
  // when the data file is known to hold those bytes already. A failure is
  // noted until a write of the header succeeds.
  bool WriteBaseHeader(bool if_changed = false);

  IndexRecord index_record_;
  FrameHeader frame_header_;
  uint32_t frame_offset_ = 0;
  Loaded loaded_ = Loaded::kNone;
  SquishBaseHeader base_header_;
  Xmsg xmsg_;
  // The message header of the loaded message as the data file holds it.
  uint8_t stored_xmsg_[kSquishXmsgSize] = {};
  // The written date of the loaded message as it was stored.
  DosStamp loaded_written_;
  int32_t index_pos_ = 0;
  // The base header as the data file holds it, known from the read at Open
  // and every write that succeeded since.
  uint8_t disk_header_[kSquishBaseHeaderSize] = {};
  bool disk_header_known_ = false;
  // The last write of the base header failed.
  bool header_write_failed_ = false;
  // What the index held at open, and what the repair did.
  SquishIndexSurvey survey_;
  SquishRepairResult repair_;
  // The records that are not blank, and the highest number among them,
  // kept up to date by the stores and deletes.
  uint32_t live_records_ = 0;
  uint32_t highest_number_ = 0;
  SquishDataFile data_;
  SquishIndexFile index_;
  // Held from Open or Create to Close.
  std::unique_ptr<FileLock> lock_;
  // The size of the data file when the base was opened or created.
  int64_t opened_data_size_ = 0;
  // The frames the index named when the base was opened and every frame
  // placed since.
  SquishFrameSet frames_{index_};
  // The free chain, told of every write to the data file.
  SquishFreeChain free_chain_{
      [this](uint32_t ofs, FrameHeader& frame) { return ReadFreeFrame(ofs, frame); }};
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
