/*
 * Runs in the child. connect reads the options and pipe name from the command line and sends
 * standard error to the debug file or /dev/null. It then connects to the pipe, expecting the
 * server account given by -sid. When -hash was given, it reads the parent's first 32 bytes and
 * checks their SHA-256 against it. "-dummy" skips all of this and returns one end of a local pipe
 * pair.
 */
#include <os/LaunchedProcessPipe.h>

#include <os/NamedPipe.h>
#include <os/PipePair.h>

#include <crypto/Sha.h>
#include <plat/BinToHex.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/SystemInfo.h>
#include <plat/Translate.h>
#include <plat/time.h>
#include <rdr/InStream.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace os {

namespace {

constexpr int kNonceLength = 32;

// The far end of "-dummy": kept open, unread, for the life of the process.
io::Io* dummyPeer = nullptr;

}  // namespace

// Standard error goes nowhere unless -lppDebug names the debug file.
LaunchedProcessPipe::LaunchedProcessPipe() : debugLog_("/dev/null") {}

plat::String LaunchedProcessPipe::debugLogPath() {
  // The process's own data folder, private to its account.
  plat::String dir = plat::getAppDataDir(1, plat::appCompany() ? nullptr : "Kandrel", true, false);
  return plat::joinPath(dir.c_str(), "lppDebug.log");
}

bool LaunchedProcessPipe::parseOption(char**& cursor) {
  const char* arg = *cursor;
  if (!arg) return false;
  if (strcmp(arg, "-lppDebug") == 0) {
    debugLog_ = debugLogPath();
  } else if (strcmp(arg, "-hash") == 0) {
    plat::MBuf<unsigned char> bytes;
    // An empty or undecodable value is refused, so a -hash option always turns the check on.
    if (!cursor[1] || !plat::hexDecode(cursor[1], bytes) || bytes.size == 0)
      throw plat::Exception("-hash argument bad or missing");
    hash_ = std::move(bytes);
    ++cursor;
  } else if (strcmp(arg, "-console") == 0) {
    console_ = true;
  } else if (strcmp(arg, "-sid") == 0) {
    if (!cursor[1]) throw plat::Exception("bad args");
    // A repeated -sid replaces the earlier one, so the last one wins.
    if (serverSid_.isNull() || strcmp(serverSid_.c_str(), cursor[1]) != 0)
      serverSid_ = plat::String(cursor[1]);
    ++cursor;
  } else {
    return false;
  }
  return true;
}

void LaunchedProcessPipe::parseArgs(char**& cursor, int count) {
  // Options stop at the first argument that is not one; that argument must be the pipe name, which
  // may not start with '-'.
  while (parseOption(cursor))
    ++cursor;
  if (!*cursor || (*cursor)[0] == '-')
    throw plat::Exception("Bad command-line: got %s instead of pipe name",
                          *cursor ? *cursor : "<null>");
  pipeName_ = plat::String(*cursor);
  ++cursor;
  // count is a minimum: with count 2 and only "a" left this throws, but with three arguments left
  // it passes.
  if (count > 0) {
    int left = 0;
    while (left < count && cursor[left])
      ++left;
    if (left < count)
      throw plat::Exception("%s", plat::translate("plat_this_program_not_directly"));
  }
}

void LaunchedProcessPipe::checkHash(const unsigned char* nonce, int len) const {
  // Without -hash nothing is checked, and connect does not read a nonce either.
  if (hash_.size == 0) return;
  crypto::Sha sha(256);
  sha.update(nonce, len);
  plat::MBuf<unsigned char> digest;
  sha.finish(digest);
  // A digest of a different length also fails; digests of equal length are compared in constant
  // time.
  if (digest.size != hash_.size || !plat::constTimeEqual(digest.buf, hash_.buf, hash_.size))
    throw plat::Exception("Bad hash");
}

void LaunchedProcessPipe::redirectStderr() {
  int fd = plat::fileOpenFd(debugLog_.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // fd is already 2 when descriptor 2 was free, so there is nothing to move.
  if (fd != 2) {
    dup2(fd, 2);
    close(fd);
  }
  // Unbuffered so that each line reaches the file at once.
  setvbuf(stderr, nullptr, _IONBF, 0);
}

io::IoPtr LaunchedProcessPipe::connect(char**& cursor, int count) {
  if (*cursor && strcmp(*cursor, "-dummy") == 0) {
    ++cursor;
    PipePair pair = pipePair();
    // The first dummy's peer is kept open for good; each later one is shut at once.
    if (!dummyPeer)
      dummyPeer = pair.second;  // never read: the child runs without a parent
    else
      pair.second->shutdown(false, false);
    pair.second = nullptr;
    io::Io* first = pair.first;
    pair.first = nullptr;
    return io::IoPtr(first, false, false);
  }
  parseArgs(cursor, count);
  // Redirected before connecting, so the connect line and any failure land in the debug file.
  redirectStderr();
  try {
    time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%SZ", &utc);
    fprintf(stderr, "%s: connecting to '%s'\n", stamp, pipeName_.c_str());
    io::IoPtr io(new NamedPipeIo(pipeName_.c_str(), serverSid_.c_str()), false, false);
    if (hash_.size > 0) {
      plat::SecretBytes nonce;
      nonce.resize(kNonceLength);
      rdr::InStream* in = io->getInStream();
      in->readBytes(nonce.buf, kNonceLength);
      in->setCheckpoint();
      checkHash(nonce.buf, kNonceLength);
    }
    return io;
  } catch (const plat::Exception& e) {
    // The failure also goes to standard error before it is passed on.
    fprintf(stderr, "%s\n", e.str());
    throw;
  }
}

}  // namespace os
