/*
 * Keeps a file's bytes in a chain of heap blocks with one current position. Write and CopyFrom
 * first let SetSize extend the chain; Locate then turns the position into a block and offset, from
 * which copying runs on across blocks. size_ equals the sum of the block lengths, and the chain
 * keeps at least one block, since SetSize takes the last one unasked.
 */
#include "support/memory_file.h"

#include <algorithm>
#include <cstring>

namespace tolkar {

namespace {

// Positions and sizes are read back as signed 32-bit numbers, so the file
// never grows past this; an operation that would is not carried out.
constexpr uint64_t kMaxFileSize = 0x7FFFFFFF;

// The sum is taken in 64 bits because pos + count could wrap around in 32 and then pass the check.
bool EndFits(uint32_t pos, uint32_t count) {
  return static_cast<uint64_t>(pos) + count <= kMaxFileSize;
}

}  // namespace

MemoryFile::MemoryFile() : FileObject(std::string(), 0) { blocks_.emplace_back(); }

MemoryFile::~MemoryFile() = default;

void MemoryFile::SetSize(uint32_t n) {
  while (size_ < n) {
    // Growing 150 bytes held as 100 and 50 to 8300: d is 8150, so the 50-byte tail becomes 8150
    // bytes; then d is 50 and a new block is added, giving 100, 8150, 50.
    uint32_t d = std::min<uint32_t>(n - size_, kMaxBlock);
    Block& last = blocks_.back();
    if (last.length < d) {
      // The last block is replaced by one of exactly d bytes that starts
      // with its old bytes.
      std::unique_ptr<unsigned char[]> bytes(new unsigned char[d]());
      if (last.length > 0) std::memcpy(bytes.get(), last.bytes.get(), last.length);
      size_ += d - last.length;
      last.bytes = std::move(bytes);
      last.length = d;
    } else {
      Block block;
      block.bytes.reset(new unsigned char[d]());
      block.length = d;
      blocks_.push_back(std::move(block));
      size_ += d;
    }
  }
  while (size_ > n) {
    uint32_t e = size_ - n;
    Block& last = blocks_.back();
    // Strictly greater: a block that must go exactly is kept with length 0 instead, so cutting to
    // 0 never empties the chain.
    if (e > last.length) {
      size_ -= last.length;
      blocks_.pop_back();
    } else {
      uint32_t keep = last.length - e;
      std::unique_ptr<unsigned char[]> bytes;
      if (keep > 0) {
        bytes.reset(new unsigned char[keep]);
        std::memcpy(bytes.get(), last.bytes.get(), keep);
      }
      last.bytes = std::move(bytes);
      last.length = keep;
      size_ -= e;
    }
  }
  // Blocks are only ever changed at the tail, so the start of every block
  // that is still there is unchanged; a hint past the end is dropped.
  if (hint_block_ >= blocks_.size()) {
    hint_block_ = 0;
    hint_start_ = 0;
  }
}

bool MemoryFile::Locate(uint32_t pos, std::size_t& block, uint32_t& offset) {
  if (pos >= size_) return false;
  std::size_t i = 0;
  uint64_t start = 0;
  // The hint serves only positions at or after its block's start; an earlier one needs the walk
  // from block 0.
  if (pos >= hint_start_ && hint_block_ < blocks_.size()) {
    i = hint_block_;
    start = hint_start_;
  }
  for (; i < blocks_.size(); ++i) {
    if (pos < start + blocks_[i].length) {
      hint_block_ = i;
      hint_start_ = static_cast<uint32_t>(start);
      block = i;
      offset = static_cast<uint32_t>(pos - start);
      return true;
    }
    start += blocks_[i].length;
  }
  return false;
}

void MemoryFile::Read(void* buf, uint32_t count) {
  auto* out = static_cast<unsigned char*>(buf);
  std::size_t block;
  uint32_t offset;
  if (!Locate(pos_, block, offset)) return;
  while (count > 0 && block < blocks_.size()) {
    const Block& b = blocks_[block];
    uint32_t n = std::min(count, b.length - offset);
    if (n > 0) std::memcpy(out, b.bytes.get() + offset, n);
    out += n;
    count -= n;
    pos_ += n;
    ++block;
    offset = 0;
  }
}

void MemoryFile::Write(const void* buf, uint32_t count) {
  if (count == 0 || !EndFits(pos_, count)) return;
  // This also fills a gap left by seeking past the end; new bytes are zeroed, so the gap reads as
  // zeros.
  if (pos_ + count > size_) SetSize(pos_ + count);
  const auto* in = static_cast<const unsigned char*>(buf);
  std::size_t block;
  uint32_t offset;
  if (!Locate(pos_, block, offset)) return;
  while (count > 0 && block < blocks_.size()) {
    Block& b = blocks_[block];
    uint32_t n = std::min(count, b.length - offset);
    if (n > 0) std::memcpy(b.bytes.get() + offset, in, n);
    in += n;
    count -= n;
    pos_ += n;
    ++block;
    offset = 0;
  }
}

void MemoryFile::CopyFrom(FileObject& source, uint32_t count) {
  if (count == 0 || !EndFits(pos_, count)) return;
  // Growing once for the whole count shapes the blocks: 3000 bytes into an empty file make one
  // block, where the 1024-byte writes alone would make three.
  if (pos_ + count > size_) SetSize(pos_ + count);
  FileObject::CopyFrom(source, count);
}

// A negative position turns into one above kMaxFileSize, where Read, Write and Truncate do
// nothing.
void MemoryFile::Seek(int32_t pos) { pos_ = static_cast<uint32_t>(pos); }

int32_t MemoryFile::GetPos() { return static_cast<int32_t>(pos_); }

int32_t MemoryFile::GetSize() { return static_cast<int32_t>(size_); }

void MemoryFile::Truncate() {
  if (pos_ > kMaxFileSize) return;
  SetSize(pos_);
}

std::vector<uint32_t> MemoryFile::BlockLengths() const {
  std::vector<uint32_t> lengths;
  lengths.reserve(blocks_.size());
  for (const Block& b : blocks_) lengths.push_back(b.length);
  return lengths;
}

}  // namespace tolkar
