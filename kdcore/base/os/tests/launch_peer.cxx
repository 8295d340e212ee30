// The child of the launching tests.
//
//   launch_peer exit <code>            ends with code
//   launch_peer sleep <ms>             sleeps, then ends with 0
//   launch_peer report <file> [args]   writes its uid, its arguments and HOME and USER, one a
//                                      line, to file
//   launch_peer pipe <launch args...>  connects back over the launch pipe; prints "connected"
//                                      and the arguments after the pipe name, or the failure;
//                                      then echoes one line the parent sends

#include <os/AppInfo.h>
#include <os/LaunchedProcessPipe.h>

#include <io/FdManager.h>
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
  for (int i = 3; i < argc; ++i)
    fprintf(f, "arg=%s\n", argv[i]);
  for (const char* name : {"HOME", "USER"}) {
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
    printf("connected");
    for (; *cursor; ++cursor)
      printf(" %s", *cursor);
    printf("\n");
    fflush(stdout);
    // One line from the parent back to it, so both sides see the channel works.
    rdr::InStream* in = io->getInStream();
    rdr::OutStream* out = io->getOutStream();
    uint32_t len = in->readU32();
    char buf[256] = {};
    in->readBytes(buf, len < sizeof buf - 1 ? static_cast<int>(len) : sizeof buf - 1);
    out->writeU32(len);
    out->writeBytes(buf, static_cast<int>(len));
    out->flush();
    return 0;
  } catch (const plat::Exception& e) {
    printf("failed: %s\n", e.str());
    fflush(stdout);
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
  return 2;
}
