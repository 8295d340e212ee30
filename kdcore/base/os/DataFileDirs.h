// Where the program looks for its data files.

#pragma once

#include <plat/String.h>

#include <vector>

namespace os {

// The program's own folder, then its share folder (<folder>/../share/<program name>).
std::vector<plat::String> getDataFileDirs();

}  // namespace os
