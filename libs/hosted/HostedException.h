// Failures of the cloud services client: the stage of reaching the cloud at which they happened
// and a short machine-readable error identifier that callers compare to decide what to do.

#pragma once

#include <plat/Exception.h>

#include <cstdint>

namespace hosted {

enum HostedStage {
  kStageNoError = 0,
  kStageConfiguration = 1,
  kStageBootstrap = 2,
  kStageDiscovery = 3,
  kStageConnectionBroker = 4,
  kStageRendezvous = 5,
  kStageDataRelay = 6,
  kStagePeerToPeer = 7,
  kStageApplication = 8,
};

// The stage's name as it appears in messages ("Unknown" outside the table).
const char* stageName(int stage);

extern const char* const kErrGeneral;      // "GeneralError"
extern const char* const kErrNetwork;      // "Network"
extern const char* const kErrBed;          // "BED"
extern const char* const kErrJson;         // "JSON"
extern const char* const kErrConfigPkg;    // "ConfigPkg"
extern const char* const kErrAppData;      // "AppData"
extern const char* const kErrPeerAppData;  // "PeerAppData"

// The error identifier of an HTTP status: the fixed table, else "HTTP" and the reason text
// without blanks ("Unknown Error" when there is none); -1 (no response) is "Network".
void httpStatusErrorId(char (&out)[32], int status, const char* reasonText);
// The network, a 500 or a 503: failures that another address of the service may not have.
bool isRetriable(const char* errorId);

class HostedException : public plat::Exception {
 public:
  static constexpr int kErrorIdSize = 32;
  static constexpr int kProxyErrorSize = 64;

  // HostedExceptionDefault: the state of no error yet.
  HostedException() noexcept;
  HostedException(int stage, const char* errorId, const char* detail = nullptr) noexcept;
  HostedException(const HostedException&) noexcept = default;
  HostedException& operator=(const HostedException&) noexcept = default;
  ~HostedException() override;

  // HostedExceptionFromCause: wraps a lower-level failure. An http::HttpError gives the
  // identifier of its status; anything else (connection, TLS, proxy, time-out) "Network" with
  // the cause's message appended, and an io::ProxyError's code is kept in proxyError.
  static HostedException fromCause(int stage, const plat::Exception& cause,
                                   const char* detail = nullptr) noexcept;
  // Wraps an HTTP error status; the reason text is used when there is neither a detail nor a
  // standard text.
  static HostedException fromHttpStatus(int stage, int status, const char* reasonText,
                                        const char* detail = nullptr) noexcept;
  // A copy that fills in the stage of an exception that has none (stage 0).
  static HostedException restage(int stage, const HostedException& other) noexcept;

  // The standard detail text of an identifier, or null.
  static const char* standardText(const char* errorId);

  int stage() const { return stage_; }
  const char* errorId() const { return errorId_; }
  const char* proxyError() const { return proxyError_; }

 protected:
  void setErrorId(const char* errorId) noexcept;
  void setProxyError(const char* code) noexcept;

 private:
  void init(int stage) noexcept;

  int32_t stage_ = 0;
  char errorId_[kErrorIdSize];
  char proxyError_[kProxyErrorSize];
};

// A failure of the bootstrap walk (stage "Bootstrap").
class HostedBootstrapException : public HostedException {
 public:
  explicit HostedBootstrapException(const char* errorId, const char* detail = nullptr) noexcept;
};

}  // namespace hosted
