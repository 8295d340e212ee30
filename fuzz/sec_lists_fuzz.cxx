// Security vocabulary from outside input. The first byte picks the parser: permission strings
// (the canonical form reads back to the same set; a refused string leaves nothing granted),
// security-type lists, pre-shared-key hints (written back, they read the same) and the saved
// cipher state (read, written and read again unchanged).

#include <kdauth/Permissions.h>
#include <rfbsec/CipherCore.h>
#include <rfbsec/cipherSuites.h>
#include <rfbsec/secTypes.h>

#include <plat/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct NoWriter : rfb::CipherCoreCallback {
  void incomingLevelChanged(int) override {}
  rfb::MsgWriter& writer() override { abort(); }
};

void permissions(const std::string& text) {
  kdauth::Permissions p;
  try {
    p.setFromString(text.c_str());
  } catch (const kdauth::Permissions::ParseException&) {
    if (p.anyGranted()) abort();
    return;
  }
  kdauth::Permissions canonical(p);
  canonical.canonicalise();
  kdauth::Permissions again(canonical.toString());
  for (char c = 'a'; c <= 'z'; ++c)
    if (again.value(c) != p.value(c)) abort();
}

void hints(const uint8_t* data, int size) {
  rdr::MemInStream in(data, size);
  rfb::PskHints read;
  try {
    read = rfb::readPskHints(in);
  } catch (const plat::Exception&) {
    return;
  }
  rdr::MemOutStream out;
  rfb::writePskHints(out, read);
  rdr::MemInStream back(out.data(), out.length());
  rfb::PskHints again = rfb::readPskHints(back);
  if (again.size() != read.size()) abort();
  for (size_t i = 0; i < read.size(); ++i)
    if (!(again[i].name == read[i].name) || again[i].suites != read[i].suites ||
        again[i].value.size != read[i].value.size)
      abort();
}

void cipherState(const uint8_t* data, int size) {
  NoWriter cb;
  rfb::CipherCore core(0x0403, true, &cb);
  rdr::MemInStream in(data, size);
  try {
    core.stateIn(in);
  } catch (const plat::Exception&) {
    return;
  }
  rdr::MemOutStream out;
  core.stateOut(out);
  if (out.length() != rfb::CipherCore::stateLen || memcmp(out.data(), data, out.length()) != 0)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  int len = static_cast<int>(size - 1);
  std::string text(reinterpret_cast<const char*>(body), len);
  switch (data[0] % 4) {
    case 0:
      permissions(text.c_str());
      break;
    case 1: {
      std::vector<uint32_t> list;
      rfb::parseSecTypes(text.c_str(), list);
      break;
    }
    case 2:
      hints(body, len);
      break;
    case 3:
      cipherState(body, len);
      break;
  }
  return 0;
}
