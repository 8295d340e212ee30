#include <crypto/PskParams.h>

#include <plat/BinToHex.h>
#include <plat/Exception.h>

#include <cstring>

namespace crypto {

namespace {

constexpr const char* kMyPsk = "myPsk=";
constexpr const char* kPeerPsk = "peerPsk=";
constexpr const char* kPeerRsaHash = "peerRsaHash=";

// prefix + lower-case hex, built in a wiping buffer so the key's text never lies in plain memory.
plat::SecureString entry(const char* prefix, rdr::Span bytes) {
  int prefixLen = plat::strLen(prefix);
  plat::SecretBuf<char> text;
  text.resize(prefixLen + 2 * bytes.length + 1);
  memcpy(text.buf, prefix, prefixLen);
  char* p = text.buf + prefixLen;
  for (int i = 0; i < bytes.length; ++i) {
    *p++ = plat::hexDigit(bytes.data[i] >> 4);
    *p++ = plat::hexDigit(bytes.data[i] & 15);
  }
  *p = '\0';
  return plat::SecureString(text.buf);
}

// The first entry with the prefix, decoded; false when absent or not valid hex.
bool find(const PskParamSet& params, const char* prefix, plat::MBuf<unsigned char>& out) {
  // Entries are ordered by bytes, so the first one with the prefix is the first not below it.
  auto it = params.lower_bound(plat::SecureString(prefix));
  if (it == params.end() || !plat::strStartsWith(it->c_str(), prefix)) return false;
  out.secure = true;
  return plat::hexDecode(it->c_str() + plat::strLen(prefix), out);
}

}  // namespace

void addPskParams(PskParamSet& params, rdr::Span myKey, rdr::Span peerKey, rdr::Span peerRsaHash) {
  params.insert(entry(kMyPsk, myKey));
  params.insert(entry(kPeerPsk, peerKey));
  if (peerRsaHash.length > 0) params.insert(entry(kPeerRsaHash, peerRsaHash));
}

void getPskParams(const PskParamSet& params, plat::MBuf<unsigned char>& myKey,
                  plat::MBuf<unsigned char>& peerKey, plat::MBuf<unsigned char>* peerRsaHash) {
  plat::SecretBytes mine, peer, hash;
  bool ok = find(params, kMyPsk, mine) && find(params, kPeerPsk, peer);
  bool hasHash = find(params, kPeerRsaHash, hash);
  if (!ok || hasHash != (peerRsaHash != nullptr))
    throw plat::Exception("PSK not available for connection");
  myKey.moveAssign(mine);
  peerKey.moveAssign(peer);
  if (peerRsaHash) peerRsaHash->moveAssign(hash);
}

}  // namespace crypto
