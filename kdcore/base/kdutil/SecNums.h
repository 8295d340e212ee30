// An ordered list of security types or cipher suites; on the wire a 16-bit count followed by
// the low 16 bits of each number, big-endian.

#pragma once

#include <cstdint>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

class SecNums : public std::vector<std::uint32_t> {
 public:
  using std::vector<std::uint32_t>::vector;

  bool contains(std::uint32_t n) const;
  const_iterator find(std::uint32_t n) const;
  // Removes every occurrence, keeping the order of the rest.
  void remove(std::uint32_t n);

  void read(rdr::InStream& is);
  // Throws when the list has more numbers than the 16-bit count can carry.
  void write(rdr::OutStream& os) const;
};
