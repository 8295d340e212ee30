// Item id lists from other programs: measuring never reads past the bytes given, and a list that
// measures splits into its last record and the rest, which append back to the same bytes.

#include <os/ItemIdList.h>

#include <plat/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the bytes given, so any read beyond them is caught.
  std::vector<uint8_t> bytes(data, data + size);
  int len = static_cast<int>(size);
  int n;
  try {
    n = os::ItemIdList::size(bytes.data(), len);
  } catch (const plat::Exception&) {
    return 0;
  }
  if (n < 2 || n > len) abort();
  os::ItemIdList list(bytes.data(), len);
  if (list.byteSize() != n || memcmp(list.data(), bytes.data(), n) != 0) abort();
  if (list.isEmpty() != (n == 2)) abort();

  os::ItemIdList tail;
  list.splitLast(tail);
  if ((n == 2) != (tail.byteSize() == 0)) abort();
  if (n > 2) {
    list.append(tail.data(), tail.byteSize());
    if (list.byteSize() != n || memcmp(list.data(), bytes.data(), n) != 0) abort();
  }
  return 0;
}
