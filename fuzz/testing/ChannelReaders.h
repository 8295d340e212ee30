// For the fuzz targets of a channel's message readers: the input's first byte picks a reader,
// the rest is the message's body. A reader may fail only with the program's own exceptions, and
// what it reads must be what the rest of the program relies on.

#pragma once

#include <plat/Exception.h>
#include <plat/String.h>
#include <plat/utf8.h>
#include <rdr/InStream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace fuzz {

using ChannelReader = std::function<void(rdr::InStream&)>;

inline void readOneMsg(const uint8_t* data, size_t size,
                       const std::vector<ChannelReader>& readers) {
  if (size < 1 || readers.empty()) return;
  // An exact copy on the heap, so the sanitizer sees a read past the body's end.
  std::vector<uint8_t> body(data + 1, data + size);
  rdr::MemInStream in(body.data(), static_cast<int>(body.size()));
  try {
    readers[data[0] % readers.size()](in);
  } catch (const plat::Exception&) {
  }
}

// A text a reader handed on from at most maxWireBytes bytes: valid UTF-8, where repair may have
// turned each of those bytes into the three of U+FFFD.
inline void checkText(const char* text, size_t maxWireBytes = 255) {
  if (!text || std::strlen(text) > 3 * maxWireBytes || !plat::isValidUtf8(text)) abort();
}

}  // namespace fuzz
