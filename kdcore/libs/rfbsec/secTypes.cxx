/*
 * Names RFB security types, derives their key sizes from number ranges, and turns comma-separated
 * configuration text into type numbers. parseSecTypes splits the text and hands each piece to
 * parsePiece. parsePiece tries exact type names before groups and filters group members by
 * secTypeKeyBits.
 */
#include <rfbsec/secTypes.h>

#include <strings.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace rfb {

namespace {

struct Row {
  std::uint32_t number;
  const char* name;
};

// Lookups by number take the first match.
constexpr Row kTypes[] = {
    {1, "None"},       {2, "KivAuth"},    {5, "RA2_128"},     {13, "RA2r_128"},   {6, "RA2ne_128"},
    {129, "RA2_256"},  {133, "RA2r_256"}, {130, "RA2ne_256"}, {11, "SSO_128"},    {14, "SSOr_128"},
    {12, "SSOne_128"}, {131, "SSO_256"},  {134, "SSOr_256"},  {132, "SSOne_256"}, {7, "SSPI"},
    {8, "SSPIne"},     {9, "Ticket"},     {10, "Ticketne"},   {3, "S3"},          {4, "S3ne"},
    {15, "KvmMgmt"},   {30, "Ard"},
};

struct Group {
  const char* name;
  std::uint32_t members[6];  // ends at the first 0
};

// Members list the r variants first, so "RA2" appends 13, 133, 5 and 129 in that order.
constexpr Group kGroups[] = {
    {"RA2", {13, 133, 5, 129}},  {"RA2r", {13, 133}}, {"RA2ne", {6, 130}},
    {"SSO", {14, 134, 11, 131}}, {"SSOr", {14, 134}}, {"SSOne", {12, 132}},
};

void parsePiece(const std::string& piece, std::vector<std::uint32_t>& list) {
  if (piece.empty()) return;
  for (const Row& r : kTypes) {
    if (strcasecmp(piece.c_str(), r.name) == 0) {
      list.push_back(r.number);
      return;
    }
  }
  // Without a colon, rest becomes "0+" and keeps every member, while "RA2:" leaves rest empty and
  // adds nothing. "SSO:128+" keeps all four members, and "RA2:256" keeps only 133 and 129. Text
  // after the number is ignored, except that a final '+' opens the range upwards.
  size_t colon = piece.find(':');
  std::string groupName = piece.substr(0, colon);
  std::string rest = colon == std::string::npos ? "0+" : piece.substr(colon + 1);
  if (rest.empty()) return;
  errno = 0;
  char* endp = nullptr;
  long n = strtol(rest.c_str(), &endp, 10);
  if (endp == rest.c_str() || errno == ERANGE || n < INT_MIN || n > INT_MAX) return;
  bool openUpwards = rest.back() == '+';
  for (const Group& g : kGroups) {
    if (strcasecmp(groupName.c_str(), g.name) != 0) continue;
    for (std::uint32_t m : g.members) {
      if (m == 0) break;
      int bits = secTypeKeyBits(m);
      if (bits == n || (openUpwards && bits > n)) list.push_back(m);
    }
    return;
  }
}

}  // namespace

plat::String secTypeName(std::uint32_t secType) {
  for (const Row& r : kTypes)
    if (r.number == secType) return plat::String(r.name);
  char buf[40];
  snprintf(buf, sizeof buf, "[unknown secType %d]", static_cast<int>(secType));
  return plat::String(buf);
}

int secTypeKeyBits(std::uint32_t secType) {
  // These are ranges only: 7 and 9 also count 128, while 1, 2, 15 and 30 give 0.
  if (secType >= 3 && secType <= 14) return 128;
  if (secType >= 129 && secType <= 134) return 256;
  return 0;
}

int secTypeEncKeyBits(std::uint32_t secType) {
  // Odd numbers encrypt, plus the even 14 and 134. So 5 gives 128, 6 gives 0, and 1 gives 0
  // because its key size is 0.
  bool encrypts = (secType & 1) != 0 || secType == 14 || secType == 134;
  return encrypts ? secTypeKeyBits(secType) : 0;
}

// Null text adds nothing. Pieces are not trimmed, so a space beside a comma makes that piece match
// nothing, and a repeated name is appended again.
void parseSecTypes(const char* text, std::vector<std::uint32_t>& list) {
  std::string s = text ? text : "";
  for (size_t start = 0;;) {
    size_t comma = s.find(',', start);
    parsePiece(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
               list);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

}  // namespace rfb
