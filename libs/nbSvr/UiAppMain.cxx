// The user-interface process's mode ("-ui"): started by the server's supervision of it. Its
// application comes with the user-interface framework; until then the mode only refuses.

#include <nbSvr/ProcessModes.h>

#include <plat/Exception.h>
#include <plat/Translate.h>

namespace nbSvr {

int uiAppMain(char**) {
  throw plat::Exception("%s", plat::translate("plat_this_program_not_directly"));
}

}  // namespace nbSvr
