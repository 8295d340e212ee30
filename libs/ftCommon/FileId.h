// Names one file transfer on one connection: the share the file belongs to and the number the
// downloading side chose for the request. Ordered by share first.

#pragma once

#include <compare>
#include <cstdint>

namespace ft {

struct FileId {
  uint32_t shareId = 0;
  uint32_t requestNo = 0;

  auto operator<=>(const FileId&) const = default;
};

}  // namespace ft
