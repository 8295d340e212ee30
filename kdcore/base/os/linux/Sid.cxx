#include <os/Sid.h>

#include <unistd.h>

namespace os {

bool isProcessAdmin() {
  return geteuid() == 0;
}

}  // namespace os
