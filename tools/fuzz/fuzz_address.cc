// libFuzzer target "address"; the work is done by the entry shared with the
// replay test (fuzz_entries.h).

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tolkar::fuzz::Entry entry = tolkar::fuzz::EntryByName("address");
  return entry(data, size);
}
