// The child of the launching tests.
//
//   launch_peer exit <code>            ends with code
//   launch_peer sleep <ms>             sleeps, then ends with 0
//   launch_peer report <file> [args]   writes its uid, gid and groups, its arguments and HOME,
//                                      USER and NB_PAM_MARK, one a line, to file
//   launch_peer pipe <launch args...>  connects back over the launch pipe, sends the arguments
//                                      after the pipe name and echoes one text; ends with 1
//                                      when the connection fails
//   launch_peer say <text> <launch args...>
//                                      writes text over the launch pipe and ends
//   launch_peer store <dir> <launch args...>
//                                      serves the persistent store in dir over the launch pipe
//   launch_peer logonSession           keeps a logon session for the program it is asked to start

#include <os/AppInfo.h>
#include <os/LaunchedProcessPipe.h>
#include <os/LogonSession.h>
#include <os/PersistentStoreFile.h>

#include <io/FdManager.h>
#include <io/MsgIpc.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int report(int argc, char** argv) {
  FILE* f = fopen(argv[2], "w");
  if (!f) return 2;
  fprintf(f, "uid=%u\n", static_cast<unsigned>(getuid()));
  fprintf(f, "gid=%u\n", static_cast<unsigned>(getgid()));
  gid_t groups[256];
  const int count = getgroups(256, groups);
  for (int i = 0; i < count; ++i)
    fprintf(f, "group=%u\n", static_cast<unsigned>(groups[i]));
  for (int i = 3; i < argc; ++i)
    fprintf(f, "arg=%s\n", argv[i]);
  for (const char* name : {"HOME", "USER", "NB_PAM_MARK"}) {
    const char* v = getenv(name);
    fprintf(f, "%s=%s\n", name, v ? v : "");
  }
  fprintf(f, "stdin=%s\n", isatty(0) ? "tty" : "other");
  fclose(f);
  return 0;
}

int pipeChild(char** args) {
  io::FdManager manager;
  try {
    char** cursor = args;
    io::IoPtr io = os::LaunchedProcessPipe().connect(cursor, 0);
    rdr::InStream* in = io->getInStream();
    rdr::OutStream* out = io->getOutStream();
    // The arguments left after the pipe name, then one text from the parent echoed back.
    int left = 0;
    while (cursor[left])
      ++left;
    out->writeU32(static_cast<uint32_t>(left));
    for (int i = 0; i < left; ++i)
      out->writeString(cursor[i]);
    out->flush();
    plat::String text = in->readString(1 << 16, false);
    out->writeString(text.c_str());
    out->flush();
    return 0;
  } catch (const plat::Exception& e) {
    return 1;
  }
}

// Writes text to the parent and ends.
int say(const char* text, char** args) {
  io::FdManager manager;
  try {
    char** cursor = args;
    io::IoPtr io = os::LaunchedProcessPipe().connect(cursor, 0);
    io->getOutStream()->writeBytes(text, static_cast<int>(strlen(text)));
    io->getOutStream()->flush();
    return 0;
  } catch (const plat::Exception& e) {
    return 1;
  }
}

struct Closed : io::MsgIpc::Callback {
  bool closed = false;
  void msgIpcClosed(io::MsgIpc&) override { closed = true; }
};

// Serves the store in dir to the parent until it closes the channel.
int storeServer(const char* dir, char** args) {
  io::FdManager manager;
  try {
    char** cursor = args;
    io::IoPtr io = os::LaunchedProcessPipe().connect(cursor, 0);
    Closed closed;
    io::MsgIpc ipc(&closed, "store", false, true);
    ipc.accept(io.release());
    os::PersistentStoreFile store(dir);
    os::PersistentStoreBlockingHelper helper(&ipc, &store);
    while (!closed.closed)
      manager.getMessage(nullptr, -1);
    return 0;
  } catch (const plat::Exception& e) {
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  os::AppInfo::set("NbLaunchTest", "Kandrel");
  const char* mode = argv[1];
  if (strcmp(mode, "exit") == 0 && argc > 2) return atoi(argv[2]);
  if (strcmp(mode, "sleep") == 0 && argc > 2) {
    usleep(static_cast<useconds_t>(atoi(argv[2])) * 1000);
    return 0;
  }
  if (strcmp(mode, "report") == 0 && argc > 2) return report(argc, argv);
  if (strcmp(mode, "pipe") == 0) return pipeChild(argv + 2);
  if (strcmp(mode, "store") == 0 && argc > 2) return storeServer(argv[2], argv + 3);
  if (strcmp(mode, "say") == 0 && argc > 2) return say(argv[2], argv + 3);
  if (strcmp(mode, "logonSession") == 0) return os::logonSessionKeeperMain();
  return 2;
}
