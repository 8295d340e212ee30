// The settings of file transfer.

#pragma once

#include <plat/ConfigParameter.h>

namespace ft::params {

// Deflate file data that compresses (off: never ask for it, never send it).
extern plat::BoolParameter ftCompress;
// Start a write turn for every new request instead of waiting for the connection's next one.
extern plat::BoolParameter prioritiseFileTransfer;
// Outstanding bytes of a download below which its window is renewed; -1 renews at once.
extern plat::IntParameter fileTransferLWM;
// The receiving buffer of a downloaded file, which is also its window.
extern plat::IntParameter fileTransferBufferSize;

// Files of one share fetched at the same time.
extern plat::IntParameter ftConcurrency;
// Where received shares go: empty for the desktop, "?" to ask every time.
extern plat::StringParameter fetchDir;

// The buffer size to use: the setting, but never so small that no data could flow.
int bufferSize();

}  // namespace ft::params
