// RFB security types: numbers and names, the groups that stand for several types, key sizes,
// and the parser of configured comma lists of names.

#pragma once

#include <plat/String.h>

#include <cstdint>
#include <vector>

namespace rfb {

enum SecType : std::uint32_t {
  secTypeNone = 1,
  secTypeKivAuth = 2,
  secTypeS3 = 3,
  secTypeS3ne = 4,
  secTypeRA2_128 = 5,
  secTypeRA2ne_128 = 6,
  secTypeSSPI = 7,
  secTypeSSPIne = 8,
  secTypeTicket = 9,
  secTypeTicketne = 10,
  secTypeSSO_128 = 11,
  secTypeSSOne_128 = 12,
  secTypeRA2r_128 = 13,
  secTypeSSOr_128 = 14,
  secTypeKvmMgmt = 15,
  secTypeArd = 30,
  secTypeRA2_256 = 129,
  secTypeRA2ne_256 = 130,
  secTypeSSO_256 = 131,
  secTypeSSOne_256 = 132,
  secTypeRA2r_256 = 133,
  secTypeSSOr_256 = 134,
};

// The table name, or "[unknown secType N]".
plat::String secTypeName(std::uint32_t secType);
int secTypeKeyBits(std::uint32_t secType);
// The key size when the type encrypts, else 0.
int secTypeEncKeyBits(std::uint32_t secType);

// Appends the numbers that text names: type names, groups ("RA2"), and groups narrowed to a
// key size ("RA2:256") or open upwards ("SSO:128+"). Names that match nothing add nothing.
void parseSecTypes(const char* text, std::vector<std::uint32_t>& list);

}  // namespace rfb
