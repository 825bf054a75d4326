#pragma once

// A FileObject whose bytes live in memory, in a chain of blocks of at most
// kMaxBlock bytes, each allocated to its exact length. Message texts are
// held in MemoryFiles. It never fails; ClearError is not provided (run-time
// error 217).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/file_object.h"

namespace tolkar {

class MemoryFile : public FileObject {
 public:
  static constexpr uint32_t kMaxBlock = 8192;

  MemoryFile();
  ~MemoryFile() override;

  // Grows the size first when position + count passes the end.
  void CopyFrom(FileObject& source, uint32_t count) override;
  // Copies up to `count` bytes from the position; at the end it stops and
  // leaves the rest of the buffer as it was.
  void Read(void* buf, uint32_t count) override;
  // Grows the size first when position + count passes the end.
  void Write(const void* buf, uint32_t count) override;
  // Any position, also past the end.
  void Seek(int32_t pos) override;
  int32_t GetPos() override;
  int32_t GetSize() override;
  // size := position.
  void Truncate() override;

  // The block lengths in chain order (for tests of the block rule).
  std::vector<uint32_t> BlockLengths() const;

 private:
  void SetSize(uint32_t n);
  // The block holding byte `pos` and the offset in it; false at or past
  // the end.
  bool Locate(uint32_t pos, std::size_t& block, uint32_t& offset);

  struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    uint32_t length = 0;
  };
  std::vector<Block> blocks_;
  uint32_t pos_ = 0;
  uint32_t size_ = 0;
  // Where the last lookup ended, so that reading or writing on from there
  // does not walk the chain from its start again.
  std::size_t hint_block_ = 0;
  uint32_t hint_start_ = 0;
};

}  // namespace tolkar
