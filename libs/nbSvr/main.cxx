// The one executable of Nimbrel. The process mode is chosen by the first argument.

#include <cstdio>
#include <cstring>

namespace {

void printVersion() {
  std::printf("Nimbrel %s\n", NB_VERSION);
}

void printUsage(const char* argv0) {
  printVersion();
  std::printf(
      "Remote-support host: joins a technician's support session by its nine-digit code.\n\n"
      "Usage: %s [mode] [Name=value ...]\n"
      "  -help      list the parameters\n"
      "  -version   print the version\n",
      argv0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-version") == 0) {
    printVersion();
    return 0;
  }
  printUsage(argv[0]);
  return 0;
}
