// The file browser's list messages from a peer (listings, path lists, path maps): the first byte
// picks the list and the size of the pieces the rest arrives in. Read whole and read in pieces
// must give the same list, which writes back to bytes that read the same again; malformed input
// may only raise the streams' and the reader's exceptions, after which the reader takes a new
// list from its start.

#include <nbFops/DirEntries.h>

#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/FeedInStream.h>

#include <plat/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

template <typename List>
std::string wire(const List& list) {
  rdr::MemOutStream os;
  list.write(os);
  return std::string(reinterpret_cast<const char*>(os.data()), os.length());
}

// The list's bytes when it reads, "" when it fails.
template <typename List>
std::string readWhole(const uint8_t* data, size_t size) {
  List list;
  rdr::MemInStream is(data, int(size));
  try {
    if (!list.read(is)) abort();
  } catch (plat::Exception&) {
    if (list.reader.isInProgress()) abort();
    return "";
  }
  return wire(list);
}

template <typename List>
std::string readPieces(const uint8_t* data, size_t size, size_t piece) {
  List list;
  rdr::testing::FeedInStream is;
  size_t at = 0;
  for (;;) {
    try {
      if (list.read(is)) return wire(list);
      abort();
    } catch (rdr::BlockException&) {
      if (at >= size) return "";
      is.feed(std::string(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at)));
      at += piece;
    } catch (plat::Exception&) {
      return "";
    }
  }
}

template <typename List>
void check(const uint8_t* data, size_t size, size_t piece) {
  const std::string whole = readWhole<List>(data, size);
  if (readPieces<List>(data, size, piece) != whole) abort();
  if (whole.empty()) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(whole.data());
  if (readWhole<List>(bytes, whole.size()) != whole) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + (data[0] >> 2);
  switch (data[0] & 3) {
    case 0:
      check<nbFops::DirEntries>(data + 1, size - 1, piece);
      break;
    case 1:
      check<nbFops::Paths>(data + 1, size - 1, piece);
      break;
    default:
      check<nbFops::PathMap>(data + 1, size - 1, piece);
      break;
  }
  return 0;
}
