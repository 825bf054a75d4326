#pragma once

// Line-by-line reading of text files (the configuration and the data file).
// A line ends at CR, at CR LF, or at a lone LF; reading stops at the end of
// the file or at a Ctrl-Z byte (0x1A). Lines longer than 255 bytes are cut
// at 255 and the rest of the line is skipped.

#include <cstdint>
#include <cstdio>
#include <string>

namespace tolkar {

class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens for reading; false with LastError() the errno on failure. The
  // name goes through ResolvePath.
  bool Open(const std::string& name);
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  // True when no further line can be read (end of file, Ctrl-Z, or closed).
  bool AtEnd();
  // Reads the next line without its line end; false at the end.
  bool ReadLine(std::string& line);
  // The byte offset of the next line to be read (-1 when closed or on
  // failure), and a return to such an offset: reading goes on from there as
  // it went on from there before. False when the file is closed or the
  // position cannot be reached.
  int64_t Tell();
  bool SeekTo(int64_t pos);
  int LastError() const { return error_; }

 private:
  int Peek();
  std::FILE* file_ = nullptr;
  bool stopped_ = false;
  int error_ = 0;
};

}  // namespace tolkar
