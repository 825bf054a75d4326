#pragma once

// The record of MSGID serials that every run on this machine shares, so that
// two runs (of two areas, at once or one after the other) never hand out the
// same serial for one address.
//
// The record is a small state file that holds the last serial taken, as
// eight lower-case hexadecimal digits and a LF ("68a1f3c0\n"). Taking serials
// reads and advances it under an exclusive lock: an fcntl write lock on
// byte 0 of FILE.lock beside it, a file made once and never renamed or
// removed, so that every run locks the same file. The new value is written
// whole into FILE.new, which then takes the place of FILE in one rename: a
// reader sees the old record or the new one, never a mix, and a run stopped
// half-way leaves the old one (and maybe a FILE.new, which the next run
// removes). The directory of FILE is made when it is missing. Everything
// goes through the file hooks (file_hooks.h).
//
// Bytes of the file are untrusted: anything but eight hexadecimal digits
// and an optional line end (LF or CR LF) holds no serial, and so does a
// serial so close to ffffffff that taking more would wrap around; such a
// record is reported and written anew. At most kMaxRecordSize bytes are
// read.

#include <cstdint>
#include <string>

namespace tolkar {

enum class SerialRecordMode {
  kAdvance,   // serials taken are recorded
  kReadOnly,  // the record is read, never locked, made or written
};

class SerialRecord {
 public:
  // A record larger than this holds no serial; it is not read.
  static constexpr int32_t kMaxRecordSize = 64;

  SerialRecord(std::string file, SerialRecordMode mode);
  SerialRecord(const SerialRecord&) = delete;
  SerialRecord& operator=(const SerialRecord&) = delete;

  // Takes `count` (at least 1) serials in a row. `first` becomes the larger
  // of `floor` and the serial recorded + 1 (`floor` alone when the file is
  // missing or holds no serial); first + count - 1 must not pass ffffffff,
  // or fewer are taken (`count` is lowered). In kAdvance mode the last one
  // taken is recorded under the lock.
  //
  // True when the serials are safe to use (recorded, or read in kReadOnly
  // mode). False when the record could not be locked, read or written:
  // `first` is then still the best the run can do alone (above what could
  // be read). `problem` says what went wrong, as a phrase for a warning
  // ("unable to write the serial record FILE, rc=#0000001c: the serials of
  // this run are not recorded"), also for a record that held no serial and
  // was written anew (the result is true then); it is empty when nothing
  // went wrong.
  bool Take(uint32_t floor, uint32_t& count, uint32_t& first, std::string& problem);

  const std::string& File() const { return file_; }
  SerialRecordMode Mode() const { return mode_; }
  std::string LockFileName() const { return file_ + ".lock"; }
  std::string TemporaryName() const { return file_ + ".new"; }

 private:
  // Reads the record: false when it exists but cannot be read; `found`
  // tells whether it held a serial, `damaged` whether it held something
  // else.
  bool Read(bool& found, uint32_t& last, bool& damaged, int& error);
  // Writes `last` whole through the temporary; 0 or the errno (-1 when it
  // is not known).
  int Write(uint32_t last);

  std::string file_;
  SerialRecordMode mode_;
};

// The record every run uses unless its configuration names another:
// $XDG_STATE_HOME/tolkar/serials when XDG_STATE_HOME is an absolute path,
// otherwise ~/.local/state/tolkar/serials, the home directory taken from
// HOME or, without it, from the user database. Empty when there is no home
// directory.
std::string DefaultSerialRecordFile();

}  // namespace tolkar
