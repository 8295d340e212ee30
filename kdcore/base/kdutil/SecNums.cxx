/*
 * Membership tests, removal and wire reading and writing for SecNums. read replaces the whole list
 * with what the stream holds, and write refuses any list longer than a 16-bit count can state.
 */
#include <kdutil/SecNums.h>

#include <plat/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <algorithm>

bool SecNums::contains(std::uint32_t n) const {
  return find(n) != end();
}

SecNums::const_iterator SecNums::find(std::uint32_t n) const {
  return std::find(begin(), end(), n);
}

void SecNums::remove(std::uint32_t n) {
  std::erase(*this, n);
}

void SecNums::read(rdr::InStream& is) {
  clear();
  int count = is.readU16();
  reserve(count);
  for (int i = 0; i < count; ++i)
    push_back(is.readU16());
}

void SecNums::write(rdr::OutStream& os) const {
  if (size() >= 65536) throw plat::Exception("Too many security numbers to send: %zu", size());
  os.writeU16(static_cast<std::uint16_t>(size()));
  // Only the count is checked; a number above 65535 goes out as its low 16 bits alone.
  for (std::uint32_t n : *this)
    os.writeU16(static_cast<std::uint16_t>(n));
}
