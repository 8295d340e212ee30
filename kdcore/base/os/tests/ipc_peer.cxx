// The other process of the local-channel tests.
//
//   ipc_peer serve <name> [<uid granted>]  control channel on <name>: "echo" answers "echoed"
//                                          with the same text, "creds" answers "channelCreds",
//                                          "quit" ends; prints "ready" once listening
//   ipc_peer connect <name> <sid | ->      connects, checking the server's account; prints "ok"
//                                          or the failure
//   ipc_peer log <fd> <count> <size>       logs count messages of size bytes to the "ipc"
//                                          destination over the inherited socket fd, then waits
//                                          for the parent to close it

#include <io/CtrlComms.h>
#include <io/FdManager.h>
#include <io/LogDestIpc.h>
#include <os/AppInfo.h>
#include <os/HandleIo.h>
#include <os/NamedPipe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Echo : io::MsgIpc::Reader {
  bool quit = false;
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override {
    if (strcmp(name, "quit") == 0) {
      quit = true;
      return true;
    }
    // The whole body is read before the answer starts: a body still on its way makes the
    // channel call this again from the start.
    if (strcmp(name, "echo") == 0) {
      plat::String text = body.readString(1 << 24, false);
      rdr::FramedOutStream& os = ipc.writeMsg("echoed");
      os.writeString(text.c_str());
      os.endMsg(true);
    } else {
      rdr::FramedOutStream& os = ipc.writeMsg("channelCreds");
      os::namedPipeCredSend(os);
      os.endMsg(true);
    }
    return true;
  }
};

int serve(const char* name, const char* grantUid) {
  io::FdManager manager;
  os::PipeServerParams params;
  params.name = plat::String(name);
  if (grantUid) {
    params.acl = std::make_unique<os::AccessControlList>();
    params.acl->addEntry(os::Sid::forUid(static_cast<uid_t>(atoi(grantUid))),
                         os::kGenericRead | os::kGenericWrite, os::AccessControlList::Mode::grant);
  }
  os::NamedPipeListener listener(std::move(params));
  io::CtrlComms comms;
  Echo echo;
  for (const char* n : {"echo", "creds", "quit"})
    comms.addReader(n, &echo);
  listener.setAcceptor(&comms);
  printf("ready %s\n", listener.path());
  fflush(stdout);
  while (!echo.quit)
    manager.getMessage(nullptr, -1);
  return 0;
}

int connect(const char* name, const char* sid) {
  try {
    io::FdManager manager;
    os::NamedPipeIo io(name, strcmp(sid, "-") == 0 ? nullptr : sid);
    printf("ok\n");
    return 0;
  } catch (plat::Exception& e) {
    printf("%s\n", e.str());
    return 1;
  }
}

struct Closed : io::MsgIpc::Callback {
  bool closed = false;
  void msgIpcClosed(io::MsgIpc&) override { closed = true; }
};

int logTo(int fd, int count, int size) {
  io::FdManager manager;
  plat::LogDestIpc& dest = plat::LogDestIpc::instance();
  plat::applyLogParameter("*:ipc:200");
  plat::logSetupComplete();
  plat::LogSrc src("Child");
  std::string text(size, 't');
  src.log(50, "more than the parent wants");
  for (int i = 0; i < count; ++i)
    src.status("%d %s", i, text.c_str());
  src.log(250, "too verbose");
  Closed owner;
  io::MsgIpc ipc(&owner, "parent", false, false);
  ipc.accept(new os::HandleIo(fd));
  dest.setIpc(&ipc);
  while (!owner.closed)
    manager.getMessage(nullptr, -1);
  dest.setIpc(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  os::AppInfo::set("NbIpcTest", "Kandrel");
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc >= 3) return serve(argv[2], argc > 3 ? argv[3] : nullptr);
  if (mode == "connect" && argc == 4) return connect(argv[2], argv[3]);
  if (mode == "log" && argc == 5) return logTo(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
  fprintf(stderr, "usage: ipc_peer serve|connect|log ...\n");
  return 2;
}
