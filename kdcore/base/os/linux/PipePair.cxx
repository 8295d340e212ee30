#include <os/PipePair.h>

#include <os/HandleIo.h>

#include <crypto/RandomStream.h>
#include <plat/Exception.h>
#include <plat/MBuf.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <sys/socket.h>

#include <cerrno>

namespace os {

PipePair pipePair() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    throw plat::SystemException("CreatePipe", errno);
  PipePair pair;
  try {
    pair.first = new HandleIo(sv[0]);
  } catch (...) {
    close(sv[0]);
    close(sv[1]);
    throw;
  }
  try {
    pair.second = new HandleIo(sv[1]);
  } catch (...) {
    close(sv[1]);
    throw;
  }

  // The server end proves itself to the client end with a nonce, as a pair made of a named
  // channel must; the users of the pair never see it.
  constexpr int kNonce = 16;
  plat::SecretBytes nonce, got;
  nonce.resize(kNonce);
  got.resize(kNonce);
  crypto::RandomStream().readBytes(nonce.buf, kNonce);
  pair.second->getOutStream()->writeBytes(nonce.buf, kNonce);
  pair.second->getOutStream()->flush();
  pair.first->setTimeout(5000);
  pair.first->getInStream()->readBytes(got.buf, kNonce);
  if (!plat::constTimeEqual(nonce.buf, got.buf, kNonce))
    throw plat::Exception("%s: bad nonce", "pipePair");
  pair.first->getInStream()->setCheckpoint();
  pair.first->setTimeout(-1);
  return pair;
}

}  // namespace os
