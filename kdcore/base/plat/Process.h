// The current user's name and random bytes from the operating system.

#pragma once

#include <plat/String.h>

namespace plat {

// The effective user's login name; on failure throws SystemException "GetUserName" when asked,
// else returns the empty text.
String getUserName(bool throwOnError);

// The process has administrator rights: its effective user is root.
bool isProcessAdmin();

// Fills buf from the kernel's random source; throws SystemException "CryptGenRandom".
void osRandomBytes(void* buf, int len);

}  // namespace plat
