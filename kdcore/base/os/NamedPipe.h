// Named local channels: a listener that hands out each connected client as a connection, the
// client connection, and checks of who is on the other end.
//
// A named pipe is a Unix-domain stream socket. Channels between processes of one user live in
// a 0700 folder of that user ($XDG_RUNTIME_DIR/Kandrel, else /tmp/Kandrel-<uid>); a channel
// that another account may use lives in the root-owned folder /run/Kandrel, its socket owned by
// the one account allowed (root passes anyway). The peer's account comes from the socket
// itself (SO_PEERCRED), taken when it connected, so it cannot change under us.

#pragma once

#include <io/Io.h>
#include <os/HandleIo.h>
#include <os/Sid.h>

#include <plat/Handle.h>
#include <plat/String.h>

#include <sys/types.h>

#include <memory>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace os {

struct PipeServerParams {
  plat::String name;
  // Who may connect; null: the administrators and the process's user.
  std::unique_ptr<AccessControlList> acl;
  // Connections accepted at most while relisten is off; below 1 means 3.
  int instances = -1;
  bool relisten = true;
  bool skipBoundCheck = false;
  // Accepted for compatibility: one name has one listening socket here, so a live one is
  // reported as bound all the same.
  bool joinExisting = false;
  // Unused: the kernel sizes local socket buffers, larger than a pipe's 4096 bytes.
  int bufferSize = -1;
};

// The folder a channel of this process lives in: the user's own, or the shared one for a
// channel granted to another account. Created when missing; a folder that someone else could
// change is refused (plat::Exception "pipe folder %s is not private").
plat::String pipeFolder(bool shared);

// The peer of a connected local socket.
struct PeerCred {
  pid_t pid;
  uid_t uid;
  gid_t gid;
};
PeerCred peerCred(int fd);

class NamedPipeIo : public HandleIo {
 public:
  // Client mode: connects to the named channel; with expectedServerSid (text), the server
  // process must run as that account. Throws plat::SystemException "CreateFile(pipe)".
  explicit NamedPipeIo(const char* name, const char* expectedServerSid = nullptr);
  // Server mode: adopts a connected socket.
  NamedPipeIo(const char* name, int fd);

  bool isServer() const { return isServer_; }
  const char* name() const { return name_.c_str(); }
  PeerCred peer() const { return peerCred(handle()); }

  // Reads the peer's credentials and checks its cookie against the one stored for
  // expectedServerSid's account: plat::Exception "namedPipeCredCheck(): application version
  // mismatch" or "namedPipeCredCheck(): cookie mismatch".
  void namedPipeCredCheck(const Sid& expectedServerSid, rdr::InStream* is = nullptr);
  // Sends this account's credentials, creating its cookie the first time.
  void namedPipeCredSend(rdr::OutStream* os = nullptr);

 private:
  void describe();

  plat::String name_;
  bool isServer_;
};

// The credential exchange on any streams.
void namedPipeCredCheck(const Sid& expectedServerSid, rdr::InStream& is);
void namedPipeCredSend(rdr::OutStream& os);

class NamedPipeListener {
 public:
  // Binds and listens; throws plat::SystemException "NamedPipe already bound" (EADDRINUSE)
  // when the name answers already, "CreateNamedPipe" when the socket cannot be made.
  explicit NamedPipeListener(PipeServerParams params);
  ~NamedPipeListener();
  NamedPipeListener(const NamedPipeListener&) = delete;
  NamedPipeListener& operator=(const NamedPipeListener&) = delete;

  // Event-driven: every connection goes to acceptor.accept on this thread's loop; null stops.
  void setAcceptor(io::IoAcceptor* acceptor);
  // Waits up to ms for a client; null on time-out.
  NamedPipeIo* acceptWait(int ms);

  const char* name() const { return name_.c_str(); }
  const char* path() const { return path_.c_str(); }

 private:
  class Handler;

  // The next connection whose peer may use the channel; null when none is waiting.
  NamedPipeIo* takeConnected();
  void stopListening();

  plat::String name_;
  plat::String path_;
  AccessControlList acl_;
  AccessControlList::Protection protection_;
  int instances_;
  int accepted_ = 0;
  bool relisten_;
  plat::Handle listenFd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::unique_ptr<Handler> handler_;
};

// Opens the client end of a named channel as a descriptor; with expectedSid (text), checks the
// server's account (checkPipeServerIdentity).
plat::Handle openNamedPipeClient(const char* name, const char* expectedSid);
// The server process behind a connected socket must run as expected: plat::Exception "I refuse
// to connect: endpoint had unexpected identity".
void checkPipeServerIdentity(int fd, const Sid& expected);

}  // namespace os
