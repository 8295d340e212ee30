/*
 * Starts a program under another account after checking its password, through a separate keeper
 * process. The caller encodes a LogonRequest into a memory file and spawns the configured keeper
 * program, passing that file and the write end of an answer pipe. spawnProcess places them at
 * descriptors 3 and 4. The keeper reads and wipes the request, authenticates and opens a PAM
 * session, starts the program, writes a five-byte answer, and then waits for the program while
 * passing signals on. Settings holds the keeper command and the PAM service, guarded by its mutex,
 * and is shared by both sides.
 */
#include <os/LogonSession.h>

#include <os/LaunchProcess.h>
#include <os/linux/PamLogon.h>

#include <plat/Exception.h>
#include <plat/Handle.h>
#include <plat/LogSrc.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace os {

namespace {

plat::LogSrc vlog("LogonSession");

constexpr const char* kCall = "CreateProcessWithLogonW";
// These must match the order of passFds in startInLogonSession: the request file first, then the
// answer pipe.
constexpr int kRequestFd = 3;
constexpr int kStatusFd = 4;
// Far above any real request: a bound on what a keeper started by hand would read.
constexpr uint32_t kMaxField = 1u << 20;
constexpr uint32_t kMaxCount = 1u << 16;
constexpr size_t kMaxRequest = 64u << 20;
// The same code childBody exits with when exec fails.
constexpr int kNotStarted = 127;

// The keeper's answer: one of these, then an errno, four bytes in this host's order.
enum Answer : uint8_t { kStarted = 0, kRefused = 1, kFailed = 2, kNoAnswer = 255 };

struct Settings {
  std::mutex lock;
  plat::String program;
  plat::String modeArg;
  plat::String service{"login"};
};

Settings& settings() {
  static Settings s;
  return s;
}

// Writes big-endian lengths and raw bytes into out. out must be large enough, which is why encode
// adds up textSize for every field first.
class Writer {
 public:
  explicit Writer(plat::SecretBytes& out) : out_(out) {}
  void u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out_.buf[pos_++] = static_cast<unsigned char>(v >> shift);
  }
  void u8(uint8_t v) { out_.buf[pos_++] = v; }
  void text(const char* s) {
    const size_t n = s ? strlen(s) : 0;
    u32(static_cast<uint32_t>(n));
    if (n) memcpy(out_.buf + pos_, s, n);
    pos_ += n;
  }
  static size_t textSize(const char* s) { return 4 + (s ? strlen(s) : 0); }

 private:
  plat::SecretBytes& out_;
  size_t pos_ = 0;
};

class Reader {
 public:
  Reader(const unsigned char* data, size_t len) : data_(data), len_(len) {}
  // pos_ never passes len_, so the subtraction cannot wrap.
  bool u32(uint32_t& v) {
    if (len_ - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
      v = (v << 8) | data_[pos_++];
    return true;
  }
  bool u8(uint8_t& v) {
    if (pos_ == len_) return false;
    v = data_[pos_++];
    return true;
  }
  // A text without NULs of at most kMaxField bytes.
  template <typename S>
  bool text(S& out) {
    uint32_t n;
    // Checks the length against what is left before copying anything. A declared length of 10 with
    // only 6 bytes remaining fails.
    if (!u32(n) || n > kMaxField || len_ - pos_ < n) return false;
    const char* p = reinterpret_cast<const char*>(data_ + pos_);
    // Texts go on as C strings, so an embedded NUL would silently cut them. Such a text is refused
    // instead.
    if (memchr(p, 0, n)) return false;
    out = S(p, static_cast<int>(n));
    pos_ += n;
    return true;
  }
  bool texts(std::vector<plat::String>& out) {
    uint32_t n;
    // Bounds the count, so a forged count cannot make the loop run for billions of entries.
    if (!u32(n) || n > kMaxCount) return false;
    out.clear();
    for (uint32_t i = 0; i < n; ++i) {
      plat::String s;
      if (!text(s)) return false;
      out.push_back(std::move(s));
    }
    return true;
  }
  bool atEnd() const { return pos_ == len_; }

 private:
  const unsigned char* data_;
  size_t len_;
  size_t pos_ = 0;
};

std::vector<plat::String> keeperCommand() {
  Settings& s = settings();
  std::lock_guard<std::mutex> guard(s.lock);
  // A keeper must be set first with setLogonSessionKeeper, or nothing can be started with a
  // password.
  if (s.program.isNull())
    throw plat::Exception(
        "No logon session keeper is set: programs cannot be started with a "
        "password");
  return {s.program, s.modeArg};
}

void writeAll(int fd, const unsigned char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    // Partial writes and interrupted writes resume from where they stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw plat::SystemException(kCall, errno);
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// Overwrites what the memory file held, then lets its pages go.
void wipeFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    static const unsigned char zeros[4096] = {};
    // Zeroes the file in 4096-byte pieces: a 5000-byte file gets 4096 bytes at offset 0, then 904
    // at 4096.
    for (off_t at = 0; at < st.st_size; at += static_cast<off_t>(sizeof zeros)) {
      const size_t n = static_cast<size_t>(std::min<off_t>(st.st_size - at, sizeof zeros));
      if (pwrite(fd, zeros, n, at) < 0) break;
    }
  }
  if (ftruncate(fd, 0) != 0) vlog.error("ftruncate: %s", strerror(errno));
}

Answer readAnswer(int fd, int* err) {
  unsigned char buf[1 + sizeof(int)];
  size_t got = 0;
  // Anything shorter than the full five bytes (the keeper died or closed the pipe) counts as no
  // answer.
  while (got < sizeof buf) {
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kNoAnswer;
    got += static_cast<size_t>(n);
  }
  memcpy(err, buf + 1, sizeof(int));
  // An unknown code byte is also no answer, rather than a cast to an undefined Answer.
  return buf[0] <= kFailed ? static_cast<Answer>(buf[0]) : kNoAnswer;
}

void answer(int fd, Answer a, int err) {
  unsigned char buf[1 + sizeof(int)];
  buf[0] = a;
  memcpy(buf + 1, &err, sizeof(int));
  ssize_t ignored = write(fd, buf, sizeof buf);
  (void)ignored;
}

bool readRequest(int fd, LogonRequest& request) {
  struct stat st;
  // The size comes from the file itself. An empty file or one over kMaxRequest is no request.
  if (fstat(fd, &st) != 0 || st.st_size <= 0 || static_cast<size_t>(st.st_size) > kMaxRequest)
    return false;
  plat::SecretBytes bytes(static_cast<int>(st.st_size));
  size_t got = 0;
  while (got < static_cast<size_t>(st.st_size)) {
    ssize_t n =
        pread(fd, bytes.buf + got, static_cast<size_t>(st.st_size) - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  // The password is wiped from the file before the bytes are even decoded.
  wipeFile(fd);
  return request.decode(bytes.buf, got);
}

// Waits for the program, passing on the signals meant for it; its exit code.
int keep(ProcessHandle& child, int signals) {
  for (;;) {
    // Any event on the child's descriptor ends the wait, and a readable signalfd means a signal to
    // pass on.
    pollfd p[2] = {{child.fd(), POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents & POLLIN) {
      signalfd_siginfo info;
      if (read(signals, &info, sizeof info) == sizeof info) {
        try {
          child.kill(static_cast<int>(info.ssi_signo));
        } catch (const plat::Exception& e) {
          vlog.error("%s", e.str());
        }
      }
    }
    if (p[0].revents) break;
  }
  int code = -1;
  try {
    // Reaps the child. The code stays -1 if the wait fails.
    child.wait(&code, -1);
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
  }
  return code;
}

}  // namespace

void setLogonSessionKeeper(const char* program, const char* modeArg) {
  Settings& s = settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.program = plat::String(program);
  s.modeArg = plat::String(modeArg);
}

void setLogonPamService(const char* service) {
  Settings& s = settings();
  std::lock_guard<std::mutex> guard(s.lock);
  // A null or empty service falls back to "login".
  s.service = plat::String(service && *service ? service : "login");
}

plat::String logonPamService() {
  Settings& s = settings();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.service;
}

plat::SecretBytes LogonRequest::encode() const {
  // Counts three texts, the argument count (4), the environment flag (1) and the environment count
  // (4). Arguments {"/bin/true"} add 4+9, so 13 bytes.
  size_t size = Writer::textSize(service.c_str()) + Writer::textSize(user.c_str()) +
                Writer::textSize(password.c_str()) + 4 + 1 + 4;
  for (const plat::String& a : args)
    size += Writer::textSize(a.c_str());
  for (const plat::String& e : environment)
    size += Writer::textSize(e.c_str());
  plat::SecretBytes out(static_cast<int>(size));
  Writer w(out);
  w.text(service.c_str());
  w.text(user.c_str());
  w.text(password.c_str());
  w.u32(static_cast<uint32_t>(args.size()));
  for (const plat::String& a : args)
    w.text(a.c_str());
  w.u8(hasEnvironment ? 1 : 0);
  w.u32(static_cast<uint32_t>(environment.size()));
  for (const plat::String& e : environment)
    w.text(e.c_str());
  return out;
}

bool LogonRequest::decode(const unsigned char* data, size_t len) {
  Reader r(data, len);
  uint8_t env = 0;
  // Reads the fields in encode's order. The flag must be 0 or 1, and the input must be used
  // exactly, with no bytes left over.
  if (!r.text(service) || !r.text(user) || !r.text(password) || !r.texts(args) || !r.u8(env) ||
      env > 1 || !r.texts(environment) || !r.atEnd())
    return false;
  hasEnvironment = env == 1;
  // childBody calls execve without a PATH search, so the program must be named by an absolute
  // path.
  return !args.empty() && args[0].c_str()[0] == '/';
}

ProcessHandle startInLogonSession(const char* accountName, const char* password,
                                  const std::vector<plat::String>& args,
                                  const EnvironmentBlock* env, bool withProfile) {
  const UserDomain ud(accountName);
  const UserToken token = UserToken::forName(ud.user.c_str());
  if (!token.valid()) throw plat::SystemException(kCall, EACCES);
  // Another account's start needs root; the keeper could not change to it.
  if (geteuid() != 0 && token.uid != geteuid()) throw plat::SystemException(kCall, EPERM);
  const std::vector<plat::String> keeper = keeperCommand();

  LogonRequest request;
  request.service = logonPamService();
  request.user = ud.user;
  request.password = plat::SecureString(password ? password : "");
  request.args = args;
  // Without this block, the keeper uses its own environment. With it, the keeper uses the given
  // one or the account's profile environment.
  if (env || withProfile) {
    request.hasEnvironment = true;
    request.environment = env ? *env : createEnvironmentBlock(token);
  }
  // A memory file keeps the password off disk. The descriptor is close-on-exec, but spawnProcess's
  // dup2 into slot 3 gives the keeper a copy without that flag.
  plat::Handle file(memfd_create("logon-request", MFD_CLOEXEC));
  if (!file.valid()) throw plat::SystemException(kCall, errno);
  {
    const plat::SecretBytes bytes = request.encode();
    writeAll(file.fd(), bytes.buf, static_cast<size_t>(bytes.size));
  }
  // The plaintext password is dropped as soon as it has been encoded.
  request.password.replaceBuf(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw plat::SystemException(kCall, errno);
  plat::Handle answers(fds[0]);
  plat::Handle answerEnd(fds[1]);

  SpawnOptions options;
  options.passFds = {file.fd(), answerEnd.fd()};
  ProcessHandle handle;
  try {
    handle = spawnProcess(keeper, nullptr, UserToken(), kCall, options);
  } catch (...) {
    wipeFile(file.fd());
    throw;
  }
  // Closes the parent's write end, so if the keeper exits without answering, readAnswer sees end
  // of file instead of blocking forever.
  answerEnd.close();
  int err = 0;
  const Answer a = readAnswer(answers.fd(), &err);
  // Wipes the file again, whatever the answer. The keeper may have died before it wiped the file
  // itself.
  wipeFile(file.fd());
  if (a == kStarted) return handle;
  int code = -1;
  // Every answer but kStarted means the keeper is ending, so it is reaped before the error is
  // thrown.
  handle.wait(&code, -1, keeper[0].c_str());
  switch (a) {
    case kRefused:
      throw plat::SystemException(kCall, EACCES);
    case kFailed:
      throw plat::SystemException(kCall, err ? err : EIO);
    default:
      vlog.error("The logon session keeper %s ended with code %d before it answered",
                 keeper[0].c_str(), code);
      throw plat::SystemException(kCall, EPROTO);
  }
}

int logonSessionKeeperMain() {
  // Nothing configures the keeper's logging: its lines go to the defaults (the caller's standard
  // error) as they come.
  plat::logSetupComplete();
  // The caller may go while the session is closed: its end of the answers is no reason to die.
  signal(SIGPIPE, SIG_IGN);
  LogonRequest request;
  if (!readRequest(kRequestFd, request)) {
    vlog.error("No logon request on descriptor %d", kRequestFd);
    answer(kStatusFd, kFailed, EINVAL);
    return kNotStarted;
  }
  ::close(kRequestFd);
  plat::Handle status(kStatusFd);
  // Signals for the program wait until it runs; then they are passed on.
  sigset_t forwarded;
  sigemptyset(&forwarded);
  for (int s : {SIGTERM, SIGINT, SIGHUP})
    sigaddset(&forwarded, s);
  // Blocks the signals before creating the signalfd, so they queue for the program instead of
  // ending the keeper. childBody clears the mask again for the program.
  sigprocmask(SIG_BLOCK, &forwarded, nullptr);
  plat::Handle signals(signalfd(-1, &forwarded, SFD_CLOEXEC));
  if (!signals.valid()) {
    answer(status.fd(), kFailed, errno);
    return kNotStarted;
  }

  try {
    const UserToken token = UserToken::forName(request.user.c_str());
    PamLogon pam(request.service.c_str(), request.user.c_str(), request.password.c_str());
    // The password is dropped once PamLogon has it.
    request.password.replaceBuf(nullptr);
    if (!token.valid() || !pam.authenticate()) {
      vlog.info("Logon of %s refused: %s", request.user.c_str(), pam.error());
      answer(status.fd(), kRefused, EACCES);
      return kNotStarted;
    }
    // Before the credentials, as su does: modules may add groups to these.
    if (initgroups(token.name.c_str(), token.gid) != 0) {
      answer(status.fd(), kFailed, errno);
      return kNotStarted;
    }
    if (!pam.openSession()) {
      vlog.error("No session for %s: %s", request.user.c_str(), pam.error());
      answer(status.fd(), kFailed, EPERM);
      return kNotStarted;
    }
    EnvironmentBlock env;
    if (request.hasEnvironment)
      env = std::move(request.environment);
    else
      for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    mergeEnvironment(env, pam.environment());

    SpawnOptions options;
    options.keepGroups = true;
    // With dieWithParent, the program is killed if the keeper ends, so it never outlives the PAM
    // session.
    options.dieWithParent = true;
    ProcessHandle child = spawnProcess(request.args, &env, token, kCall, options);
    vlog.debug("Process id %d runs as %s in a new session", static_cast<int>(child.pid()),
               token.name.c_str());
    answer(status.fd(), kStarted, 0);
    // Closing descriptor 4 leaves the caller's end of the pipe with nothing more to read. The
    // keeper's exit code is then the program's.
    status.close();
    return keep(child, signals.fd());
  } catch (const plat::SystemException& e) {
    vlog.error("%s", e.str());
    answer(status.fd(), kFailed, e.errorCode);
    return kNotStarted;
  }
}

}  // namespace os
