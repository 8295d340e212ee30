/*
 * Emulates named pipes with Unix stream sockets whose files live in a per-user folder or a
 * root-owned shared one. Clients try trusted candidate folders in order and may check the server's
 * uid through SO_PEERCRED. A listener binds the socket file and hands each permitted peer out as a
 * NamedPipeIo, through an FdManager handler or acceptWait. Unless relisten is set, it closes after
 * its instance count. A random 32-byte cookie kept in a private registry key, sent after a version
 * tag, lets the receiver check the sender's account.
 */
#include <os/NamedPipe.h>

#include <io/FdManager.h>
#include <os/AppInfo.h>
#include <os/FileSecurity.h>
#include <os/PipePair.h>
#include <os/RegKey.h>

#include <crypto/RandomStream.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/MBuf.h>
#include <plat/time.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace os {

namespace {

plat::LogSrc listenerLog("NamedPipeListener");

constexpr uint32_t kCredVersionTag = 0x08245038;
constexpr int kCookieLength = 32;
constexpr const char* kSharedFolder = "/run/Kandrel";

plat::String str(const plat::DString& s) {
  return plat::String(s.c_str());
}

// XDG_RUNTIME_DIR is used only when allowed and absolute; otherwise the folder sits in /tmp with
// the uid as suffix, so uid 1000 gives a name ending in -1000.
plat::String ownFolderPath(uid_t uid, bool useEnvironment) {
  const char* runtime = useEnvironment ? getenv("XDG_RUNTIME_DIR") : nullptr;
  if (runtime && runtime[0] == '/') return str(plat::DString("%s/Kandrel", runtime));
  return str(plat::DString("/tmp/Kandrel-%u", static_cast<unsigned>(uid)));
}

// A folder that its owner alone can change: owned by owner (or root) and not writable by others.
bool folderTrusted(const char* path, uid_t owner, bool allowShared) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != owner && st.st_uid != 0) return false;
  return (st.st_mode & (allowShared ? 022 : 077)) == 0;
}

// Keeps the name a single path component inside the pipe folder.
void checkName(const char* name) {
  if (!name || !*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    throw plat::SystemException("CreateFile(pipe)", EINVAL);
}

sockaddr_un socketAddress(const char* path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, so a path of exactly its size is refused.
  if (strlen(path) >= sizeof addr.sun_path)
    throw plat::SystemException("CreateFile(pipe)", ENAMETOOLONG);
  strcpy(addr.sun_path, path);
  return addr;
}

// Connects without waiting; a full backlog reads as EAGAIN. Returns the socket, or -1 with errno.
int connectTo(const char* path) {
  sockaddr_un addr = socketAddress(path);
  plat::Handle fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) throw plat::SystemException("CreateFile(pipe)", errno);
  // Only socket creation throws; a failed connect returns -1 with errno from connect, such as
  // ENOENT or ECONNREFUSED.
  if (::connect(fd.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd.release();
}

// Where a client looks for a name: its own folder, the shared one and, for root, the folder of
// the user that the name belongs to.
std::vector<plat::String> clientCandidates(const char* name) {
  // Only trusted folders are listed, in search order. For root, the user part of the name picks a
  // user whose runtime folder and fallback folder are tried, and root itself is never picked that
  // way.
  std::vector<plat::String> out;
  uid_t me = geteuid();
  plat::String own = ownFolderPath(me, true);
  if (folderTrusted(own.c_str(), me, false))
    out.push_back(str(plat::DString("%s/%s", own.c_str(), name)));
  if (folderTrusted(kSharedFolder, 0, true))
    out.push_back(str(plat::DString("%s/%s", kSharedFolder, name)));
  plat::String user;
  if (me == 0 && parseObjectName(name, nullptr, nullptr, user) && !user.isNull()) {
    char buf[4096];
    struct passwd pw, *pwp = nullptr;
    if (getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &pwp) == 0 && pwp && pwp->pw_uid != 0) {
      uid_t uid = pwp->pw_uid;
      for (const plat::String& folder :
           {str(plat::DString("/run/user/%u/Kandrel", static_cast<unsigned>(uid))),
            ownFolderPath(uid, false)}) {
        if (folderTrusted(folder.c_str(), uid, false))
          out.push_back(str(plat::DString("%s/%s", folder.c_str(), name)));
      }
    }
  }
  return out;
}

[[noreturn]] void throwCookieMismatch() {
  throw plat::Exception("namedPipeCredCheck(): cookie mismatch");
}

plat::String privateKeyParent() {
  return str(plat::DString("Software\\%s", AppInfo::company()));
}

}  // namespace

plat::String pipeFolder(bool shared) {
  uid_t me = geteuid();
  plat::String path = shared ? plat::String(kSharedFolder) : ownFolderPath(me, true);
  // An existing path is accepted here, and the trust check then decides whether it may be used:
  // the shared folder must be root-owned, and the private one owned by this user and closed to
  // others.
  if (mkdir(path.c_str(), shared ? 0755 : 0700) != 0 && errno != EEXIST)
    throw plat::SystemExceptionFmt("mkdir %s", errno, path.c_str());
  if (!folderTrusted(path.c_str(), shared ? 0 : me, shared))
    throw plat::Exception("pipe folder %s is not private", path.c_str());
  return path;
}

PeerCred peerCred(int fd) {
  // The kernel records the peer's pid, uid and gid when the connection is made.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    throw plat::SystemException("GetNamedPipeServerProcessId", errno);
  return {cred.pid, cred.uid, cred.gid};
}

void checkPipeServerIdentity(int fd, const Sid& expected) {
  if (!Sid::forUid(peerCred(fd).uid).equals(expected))
    throw plat::Exception("I refuse to connect: endpoint had unexpected identity");
}

plat::Handle openNamedPipeClient(const char* name, const char* expectedSid) {
  checkName(name);
  Sid expected;
  if (expectedSid) expected = Sid::fromString(expectedSid);
  int err = ENOENT;
  // ENOENT moves on to the next folder. Any other failure, such as a refused connection or a full
  // backlog, ends the search and is thrown, and with no candidate at all ENOENT is thrown.
  for (const plat::String& path : clientCandidates(name)) {
    plat::Handle fd(connectTo(path.c_str()));
    if (!fd.valid()) {
      if (errno == ENOENT) continue;
      err = errno;
      break;
    }
    if (expectedSid) checkPipeServerIdentity(fd.fd(), expected);
    return fd;
  }
  throw plat::SystemException("CreateFile(pipe)", err);
}

// --- credentials -----------------------------------------------------------------------------

void namedPipeCredSend(rdr::OutStream& os) {
  // Administrators keep the cookie under the machine root and other users under their own. A
  // stored value that is missing, not binary or not 32 bytes is replaced by fresh random bytes,
  // which the receiver then reads from the same place.
  bool system = isProcessAdmin();
  RegKey parent(KEY_ALL_ACCESS);
  bool create = true;
  parent.open(system ? RegRoot::localMachine : RegRoot::currentUser, privateKeyParent().c_str(),
              KEY_ALL_ACCESS, kRegModeDefault, &create);
  RegKey key(KEY_ALL_ACCESS);
  key.createPrivateKey(parent, "private", !system, true);
  plat::SecretBytes cookie;
  unsigned type = 0;
  if (key.queryValue("cookie", cookie, &type) != 0 || type != REG_BINARY ||
      cookie.size != kCookieLength) {
    cookie.resize(kCookieLength);
    crypto::RandomStream().readBytes(cookie.buf, kCookieLength);
    key.setValue("cookie", REG_BINARY, cookie.buf, kCookieLength, true);
  }
  // The frame is the tag, the length and then the cookie bytes, flushed at once.
  os.writeU32(kCredVersionTag);
  os.writeU32(kCookieLength);
  os.writeBytes(cookie.buf, kCookieLength);
  os.flush();
}

void namedPipeCredCheck(const Sid& expectedServerSid, rdr::InStream& is) {
  if (is.readU32() != kCredVersionTag)
    throw plat::Exception("namedPipeCredCheck(): application version mismatch");
  // Cookies are made 32 bytes long: anything else is refused before reading it.
  if (is.readU32() != kCookieLength) throwCookieMismatch();
  plat::SecretBytes got;
  got.resize(kCookieLength);
  is.readBytes(got.buf, kCookieLength);

  // Only the local system or this process's own user can be checked, because those are the two
  // roots the sender writes to.
  RegRoot root;
  if (expectedServerSid.equals(Sid::localSystem()))
    root = RegRoot::localMachine;
  else if (expectedServerSid.equals(Sid::processUser()))
    root = RegRoot::currentUser;
  else
    throwCookieMismatch();  // another account's cookie is not ours to read
  plat::SecretBytes stored;
  unsigned type = 0;
  // A key that cannot be opened counts as a mismatch, so the caller sees one error for every
  // failure.
  try {
    RegKey key(KEY_READ);
    key.open(root, plat::DString("%s\\private", privateKeyParent().c_str()).c_str(), KEY_READ);
    if (key.queryValue("cookie", stored, &type) != 0) throwCookieMismatch();
  } catch (plat::SystemException&) {
    throwCookieMismatch();
  }
  // The bytes are compared in constant time.
  if (type != REG_BINARY || stored.size != kCookieLength ||
      !plat::constTimeEqual(stored.buf, got.buf, kCookieLength))
    throwCookieMismatch();
}

// --- connections -----------------------------------------------------------------------------

NamedPipeIo::NamedPipeIo(const char* name, const char* expectedServerSid)
    : name_(name), isServer_(false) {
  // The handle is attached before describe so the description carries its descriptor.
  attachHandle(openNamedPipeClient(name, expectedServerSid).release());
  describe();
}

NamedPipeIo::NamedPipeIo(const char* name, int fd) : HandleIo(fd), name_(name), isServer_(true) {
  describe();
  addProperty("incoming");
}

void NamedPipeIo::describe() {
  description_ = str(plat::DString("<namedpipe-%s-%s-%d>", isServer_ ? "server" : "client",
                                   name_.c_str(), handle()));
  addProperty("secureTransport");
}

void NamedPipeIo::namedPipeCredCheck(const Sid& expectedServerSid, rdr::InStream* is) {
  // A null stream means the connection's own input, and likewise its own output for sending.
  os::namedPipeCredCheck(expectedServerSid, is ? *is : *in);
}

void NamedPipeIo::namedPipeCredSend(rdr::OutStream* os) {
  os::namedPipeCredSend(os ? *os : *out);
}

// --- listener --------------------------------------------------------------------------------

class NamedPipeListener::Handler : public io::FdHandler {
 public:
  Handler(NamedPipeListener* listener, io::IoAcceptor* acceptor)
      : FdHandler(listener->listenFd_.fd(), false), listener_(listener), acceptor_(acceptor) {
    // Needs a current FdManager; the handler watches the listening descriptor for accept events.
    io::FdManager* manager = io::FdManager::current();
    PLAT_ASSERT(manager);
    manager->registerHandler(this, true);
    manager->setEvents(this, io::FdEvents::Accept);
  }

  // One connection per notification: the next one, if any, makes the socket readable again.
  // Taking the last connection a listener allows destroys this handler: nothing of it is used
  // afterwards.
  void fdReadable() override {
    io::IoAcceptor* acceptor = acceptor_;
    NamedPipeIo* io;
    try {
      io = listener_->takeConnected();
    } catch (plat::Exception& e) {
      listenerLog.error("%s", e.str());
      return;
    }
    // Null means nothing was pending; errors from taking or accepting a connection are logged, not
    // passed on.
    if (!io) return;
    try {
      acceptor->accept(io);
    } catch (plat::Exception& e) {
      listenerLog.error("%s", e.str());
    }
  }
  void fdManagerDestroyed() override {
    listener_->handler_.reset();  // the listener's acceptor is cleared with it
  }

 private:
  NamedPipeListener* listener_;
  io::IoAcceptor* acceptor_;
};

// Fewer than one instance means three. A protection owner other than this user puts the socket in
// the shared folder.
NamedPipeListener::NamedPipeListener(PipeServerParams params)
    : name_(params.name),
      instances_(params.instances < 1 ? 3 : params.instances),
      relisten_(params.relisten) {
  checkName(name_.c_str());
  if (params.acl)
    acl_ = *params.acl;
  else
    acl_.initForPipe(true, true);
  protection_ = acl_.protection(false);
  bool shared = protection_.owner != geteuid();
  path_ = str(plat::DString("%s/%s", pipeFolder(shared).c_str(), name_.c_str()));
  sockaddr_un addr = socketAddress(path_.c_str());

  if (!params.skipBoundCheck) {
    plat::Handle trial(connectTo(path_.c_str()));
    // A connect that succeeds, or fails with EAGAIN because the backlog is full, means a live
    // listener holds the name; ENOENT means it is free, and other errors are thrown.
    if (trial.valid() || errno == EAGAIN)
      throw plat::SystemException("NamedPipe already bound", EADDRINUSE);
    // A socket file that nobody answers on is left over from a process that died.
    if (errno == ECONNREFUSED)
      unlink(path_.c_str());
    else if (errno != ENOENT)
      throw plat::SystemException("CreateFile(pipe)", errno);
  }

  listenFd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listenFd_.valid()) throw plat::SystemException("CreateNamedPipe", errno);
  // The socket file takes these bits when it is bound, so it is never open to others.
  if (fchmod(listenFd_.fd(), 0600) != 0) throw plat::SystemException("CreateNamedPipe", errno);
  if (bind(listenFd_.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EADDRINUSE) throw plat::SystemException("NamedPipe already bound", EADDRINUSE);
    throw plat::SystemException("CreateNamedPipe", errno);
  }
  // The file's device and inode are what stopListening compares before removing it.
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  try {
    setFileSecurity(path_.c_str(), &acl_, nullptr);
    // The backlog is SOMAXCONN with relisten, otherwise the instance count.
    if (listen(listenFd_.fd(), relisten_ ? SOMAXCONN : instances_) != 0)
      throw plat::SystemException("ConnectNamedPipe", errno);
  } catch (...) {
    // Any failure after bind closes the socket and removes its file before rethrowing.
    stopListening();
    throw;
  }
}

NamedPipeListener::~NamedPipeListener() {
  handler_.reset();
  stopListening();
}

void NamedPipeListener::stopListening() {
  // A second call does nothing.
  if (!listenFd_.valid()) return;
  listenFd_.close();
  // Only our own socket file goes: a later listener may have taken the name since.
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    unlink(path_.c_str());
}

void NamedPipeListener::setAcceptor(io::IoAcceptor* acceptor) {
  handler_.reset();
  // A null acceptor, or a listener that has stopped, leaves no handler.
  if (acceptor && listenFd_.valid()) handler_ = std::make_unique<Handler>(this, acceptor);
}

NamedPipeIo* NamedPipeListener::takeConnected() {
  while (listenFd_.valid()) {
    plat::Handle fd(accept4(listenFd_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid()) {
      // EAGAIN and ECONNABORTED mean there is nothing to take now, and EINTR retries.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return nullptr;
      if (errno == EINTR) continue;
      throw plat::SystemException("ConnectNamedPipe", errno);
    }
    // The file mode keeps other accounts out; root passes it, and so must be checked here.
    PeerCred peer = peerCred(fd.fd());
    if (!protection_.allows(peer.uid, peer.gid)) {
      listenerLog.info("%s: refused a client running as uid %u", name_.c_str(),
                       static_cast<unsigned>(peer.uid));
      continue;
    }
    // Only permitted peers count. Once the count reaches instances_, the listener stops and
    // removes its file before the last connection is returned, and later calls return null.
    if (!relisten_ && ++accepted_ >= instances_) {
      handler_.reset();
      stopListening();
    }
    auto* io = new NamedPipeIo(name_.c_str(), fd.fd());
    fd.release();
    return io;
  }
  return nullptr;
}

NamedPipeIo* NamedPipeListener::acceptWait(int ms) {
  // The deadline is fixed once, so retries after EINTR or after refused peers do not extend it,
  // and a negative ms waits without limit.
  int64_t deadline = plat::monotonicNow() + int64_t(ms) * plat::kTicksPerMs;
  for (;;) {
    if (NamedPipeIo* io = takeConnected()) return io;
    // Returns null once the listener has stopped, including after its last instance was taken.
    if (!listenFd_.valid()) return nullptr;
    int left = plat::ticksToWaitMs(deadline - plat::monotonicNow());
    if (ms >= 0 && left <= 0) return nullptr;
    pollfd p{listenFd_.fd(), POLLIN, 0};
    if (poll(&p, 1, ms < 0 ? -1 : left) < 0 && errno != EINTR)
      throw plat::SystemException("NamedPipeListener WaitForMultipleObjects", errno);
  }
}

}  // namespace os
