// The message types of the "FileTransfer" extension and the limits every message keeps.

#pragma once

#include <cstdint>

namespace ft {

enum PduType : uint32_t {
  pduShareCtrl = 1,
  pduReqShare = 2,
  pduShareData = 3,
  pduReqFile = 4,
  pduUpdateByteLimit = 5,
  pduFileData = 6,
  pduFileError = 7,
  pduAbortFile = 8,
  pduReleaseShare = 9,
  pduFileDataDeflated = 10,
};

enum ShareControl : uint8_t { shareAdvertise = 0, shareWithdraw = 1 };

// ShareCtrl flags: the receiving side should fetch the share by itself.
constexpr uint32_t kShareAutoFetch = 1;
// ReqFile flags: deflated data is welcome.
constexpr uint8_t kReqFileCompressed = 1;
// A ReqFile end that means "to the end of the data".
constexpr uint64_t kToEnd = ~uint64_t(0);
// No message is larger, so file transfer never holds the connection for long.
constexpr int kMaxPduSize = 16384;
// Texts read from the peer are at most this long.
constexpr unsigned kMaxStringLength = 1024;

}  // namespace ft
