// Where the program looks for its data files.

#pragma once

#include <plat/String.h>

#include <vector>

namespace os {

// The program's folder E, then E/<path component>, then the share folder beside E's parent,
// <E>/../share/<path component> (so /usr/bin/nimbrel finds /usr/share/<component>).
std::vector<plat::String> getDataFileDirs();

}  // namespace os
