/*
 * Appends integers, padded text and raw bytes to one growing vector; each call returns the writer,
 * so calls chain in layout order. The free functions read the same encodings back at absolute
 * offsets.
 */
#include "testutil/byte_writer.h"

#include <gtest/gtest.h>

namespace tolkar::test {

ByteWriter& ByteWriter::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

// Splitting by value, low byte first, keeps the result independent of the host's byte order:
// 0x1234 is stored as 34 12.
ByteWriter& ByteWriter::U16(uint16_t v) {
  bytes_.push_back(static_cast<uint8_t>(v & 0xFF));
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

ByteWriter& ByteWriter::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
  return *this;
}

// Text that fills the field gets no NUL: at width 3, "abcd" gives a b c, while "ab" gives a b 0.
ByteWriter& ByteWriter::Fixed(std::string_view text, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    bytes_.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
  }
  return *this;
}

ByteWriter& ByteWriter::Raw(std::string_view bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

ByteWriter& ByteWriter::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

ByteWriter& ByteWriter::Zeros(size_t n) {
  bytes_.insert(bytes_.end(), n, 0);
  return *this;
}

uint16_t GetU16(const std::vector<uint8_t>& b, size_t at) {
  if (at + 2 > b.size()) {
    // ADD_FAILURE does not end the test, so the return is what prevents the index past the end.
    ADD_FAILURE() << "read of 2 bytes at " << at << " past " << b.size();
    return 0;
  }
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t GetU32(const std::vector<uint8_t>& b, size_t at) {
  if (at + 4 > b.size()) {
    ADD_FAILURE() << "read of 4 bytes at " << at << " past " << b.size();
    return 0;
  }
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Unlike the integer reads, running off the end only shortens the text and records no failure.
std::string GetFixed(const std::vector<uint8_t>& b, size_t at, size_t width) {
  std::string s;
  for (size_t i = 0; i < width && at + i < b.size() && b[at + i] != 0; ++i) {
    s.push_back(static_cast<char>(b[at + i]));
  }
  return s;
}

}  // namespace tolkar::test
