// Who the process runs as.

#pragma once

namespace os {

// The process has administrator rights: its effective user is root.
bool isProcessAdmin();

}  // namespace os
