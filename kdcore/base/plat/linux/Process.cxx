/*
 * Reports the effective user's name and whether that user is root, and fills buffers with random
 * bytes from the kernel. Failures surface as SystemException, except that getUserName can return
 * an empty name instead.
 */
#include <plat/Process.h>

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <plat/Exception.h>

namespace plat {

String getUserName(bool throwOnError) {
  std::vector<char> buf(1024);
  struct passwd pw;
  struct passwd* found = nullptr;
  int err;
  // getpwuid_r gives ERANGE when the record does not fit, so the buffer doubles (1024, 2048, ...)
  // and stops growing at 1 MiB, leaving that error in err.
  while ((err = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (found) return String(found->pw_name);
  if (!err) err = ENOENT;  // no entry for our uid
  if (throwOnError) throw SystemException("GetUserName", err);
  return String("");
}

bool isProcessAdmin() {
  return geteuid() == 0;
}

void osRandomBytes(void* buf, int len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    // getrandom may return fewer bytes than asked, so p and len advance by n until len reaches
    // zero; EINTR just retries.
    ssize_t n = getrandom(p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SystemException("CryptGenRandom", errno);
    p += n;
    len -= n;
  }
}

}  // namespace plat
