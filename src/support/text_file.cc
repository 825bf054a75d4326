/*
 * Reads a text file through a C stream with one byte of look-ahead: ReadLine and AtEnd both rest
 * on Peek, which pushes back the byte it read. Once Peek meets the end, an error or a Ctrl-Z, the
 * stopped flag keeps reading at its end until a successful SeekTo or a new Open.
 */
#include "support/text_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "support/path.h"
#include "support/text.h"

namespace tolkar {

namespace {

constexpr int kCtrlZ = 0x1A;

}  // namespace

TextFile::~TextFile() { Close(); }

bool TextFile::Open(const std::string& name) {
  Close();
  error_ = 0;
  stopped_ = false;
  const std::string path = ResolvePath(name);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error_ = errno;
    return false;
  }
  // On Linux fopen can open a directory for reading, so it is refused here instead of failing at
  // the first read.
  struct stat st {};
  if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    error_ = EISDIR;
    return false;
  }
  file_ = f;
  return true;
}

void TextFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  stopped_ = false;
}

int TextFile::Peek() {
  if (file_ == nullptr || stopped_) return EOF;
  int c = std::getc(file_);
  if (c == EOF) {
    if (std::ferror(file_)) error_ = errno;
    stopped_ = true;
    return EOF;
  }
  if (c == kCtrlZ) {
    stopped_ = true;
    return EOF;
  }
  std::ungetc(c, file_);
  return c;
}

bool TextFile::AtEnd() { return Peek() == EOF; }

int64_t TextFile::Tell() {
  if (file_ == nullptr) return -1;
  const off_t pos = ::ftello(file_);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

bool TextFile::SeekTo(int64_t pos) {
  if (file_ == nullptr || pos < 0) return false;
  // Drops the stream's end and error flags, so reading can resume after the end was reached.
  std::clearerr(file_);
  if (::fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
  stopped_ = false;
  return true;
}

bool TextFile::ReadLine(std::string& line) {
  line.clear();
  if (Peek() == EOF) return false;
  // At least one byte of this line is there; the line ends at CR, CR LF or
  // LF, and is also complete when the file ends or a Ctrl-Z stops it.
  while (true) {
    int c = Peek();
    if (c == EOF) break;
    std::getc(file_);
    if (c == '\r') {
      if (Peek() == '\n') std::getc(file_);
      break;
    }
    if (c == '\n') break;
    // Surplus bytes are still consumed, so the next call starts at a new line.
    if (line.size() < kMaxText) line.push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace tolkar
