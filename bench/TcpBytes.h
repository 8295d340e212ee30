#pragma once

#include <cstdint>

// The payload bytes a TCP socket has received so far, whether read or not; -1 on failure.
int64_t tcpBytesReceived(int fd);
