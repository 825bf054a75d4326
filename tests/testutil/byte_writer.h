#pragma once

// Builds fixture bytes from a published layout: little-endian integers and
// fixed-width NUL-padded text fields, written at explicit places. Used by
// the tests instead of the product's own encoders, so a test can disagree
// with the code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolkar::test {

class ByteWriter {
 public:
  ByteWriter& U8(uint8_t v);
  ByteWriter& U16(uint16_t v);
  ByteWriter& U32(uint32_t v);
  // Exactly `width` bytes: the text (cut to width) and NUL padding.
  ByteWriter& Fixed(std::string_view text, size_t width);
  ByteWriter& Raw(std::string_view bytes);
  ByteWriter& Raw(const std::vector<uint8_t>& bytes);
  ByteWriter& Zeros(size_t n);

  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Little-endian reads from a byte vector; out-of-range reads fail the test
// and give 0.
uint16_t GetU16(const std::vector<uint8_t>& b, size_t at);
uint32_t GetU32(const std::vector<uint8_t>& b, size_t at);
// A NUL-terminated text field of at most `width` bytes.
std::string GetFixed(const std::vector<uint8_t>& b, size_t at, size_t width);

}  // namespace tolkar::test
