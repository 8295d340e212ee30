// The one executable of Nimbrel: the first argument picks the process mode.

#include <nbSvr/ProcessModes.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-version") == 0) {
    std::printf("Nimbrel %s\n", NB_VERSION_TEXT);
    return 0;
  }
  return nbSvr::run(argc, argv);
}
