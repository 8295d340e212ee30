/*
 * Builds the hosted exceptions: a stage, an error identifier in a fixed buffer, an optional proxy
 * code, and a message that starts "Hosted <stage> error" followed by a detail. Identifiers come
 * from callers, from HTTP statuses through a fixed table with a reason-text fallback, or from
 * wrapped lower-level failures. A detail that is not given is taken from the standard or bootstrap
 * text tables.
 */
#include <hosted/HostedException.h>

#include <http/HttpStatus.h>
#include <io/ProxyError.h>
#include <plat/String.h>

#include <cstring>

namespace hosted {

const char* const kErrGeneral = "GeneralError";
const char* const kErrNetwork = "Network";
const char* const kErrBed = "BED";
const char* const kErrJson = "JSON";
const char* const kErrConfigPkg = "ConfigPkg";
const char* const kErrAppData = "AppData";
const char* const kErrPeerAppData = "PeerAppData";

namespace {

// Indexed by HostedStage, so the order must match the enum from 0 to kStageApplication.
const char* const kStageNames[] = {"NoError",    "Configuration",     "Bootstrap",
                                   "Discovery",  "Connection-Broker", "Rendezvous",
                                   "Data-Relay", "Peer-to-Peer",      "Application"};

struct IdText {
  const char* id;
  const char* text;
};

const IdText kStandardTexts[] = {
    {"Network", "Network failure"},
    {"BED", "Invalid BED"},
    {"JSON", "Invalid JSON"},
    {"ConfigPkg", "Invalid Bootstrap package"},
    {"AppData", "Handshake could not be started"},
    {"PeerAppData", "Peer sent invalid handshake"},
};

const IdText kBootstrapTexts[] = {
    {"BTPNoBootstrap", "No more Bootstrap servers"},
    {"BTPBootstrapLimit", "Gave up after too many attempts"},
};

struct StatusId {
  int status;
  const char* id;
};

const StatusId kStatusIds[] = {
    {201, "HTTPCreated"},
    {202, "HTTPAccepted"},
    {204, "HTTPNoContent"},
    {307, "HTTPTemporaryRedirect"},
    {308, "HTTPPermanentRedirect"},
    {400, "HTTPBadRequest"},
    {401, "HTTPUnauthorized"},
    {402, "HTTPPaymentRequired"},
    {403, "HTTPForbidden"},
    {404, "HTTPNotFound"},
    {405, "HTTPMethodNotAllowed"},
    {409, "HTTPConflict"},
    {410, "HTTPGone"},
    {412, "HTTPPreconditionFailed"},
    {413, "HTTPRequestTooLarge"},
    {429, "HTTPTooManyRequests"},
    {500, "HTTPInternalServerError"},
    {501, "HTTPNotImplemented"},
    {503, "HTTPServiceUnavailable"},
};

// Copies text into a fixed buffer, cut at a whole UTF-8 sequence.
template <int N>
void copyCut(char (&out)[N], const char* text) {
  out[0] = '\0';
  if (!text) return;
  int len = static_cast<int>(strlen(text));
  // Example: with N 4 and "ab" followed by the two bytes of "é", len 3 lands on the second byte, a
  // continuation byte, so len steps back to 2 and only "ab" is kept.
  if (len > N - 1) {
    // Step back to a sequence start so no sequence is split.
    len = N - 1;
    while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80)
      --len;
  }
  memcpy(out, text, len);
  out[len] = '\0';
}

const char* lookup(const IdText* table, int n, const char* id) {
  if (!id) return nullptr;
  for (int i = 0; i < n; ++i)
    if (strcmp(table[i].id, id) == 0) return table[i].text;
  return nullptr;
}

}  // namespace

const char* stageName(int stage) {
  // Out-of-range stages give "Unknown" instead of reading past the table.
  if (stage < 0 || stage > kStageApplication) return "Unknown";
  return kStageNames[stage];
}

bool isRetriable(const char* errorId) {
  return strcmp(errorId, kErrNetwork) == 0 || strcmp(errorId, "HTTPInternalServerError") == 0 ||
         strcmp(errorId, "HTTPServiceUnavailable") == 0;
}

void httpStatusErrorId(char (&out)[32], int status, const char* reasonText) {
  if (status == -1) {
    copyCut(out, kErrNetwork);
    return;
  }
  for (const StatusId& s : kStatusIds) {
    if (s.status == status) {
      copyCut(out, s.id);
      return;
    }
  }
  char id[64] = "HTTP";
  int n = 4;
  const char* reason = reasonText && *reasonText ? reasonText : "Unknown Error";
  for (const char* p = reason; *p && n < static_cast<int>(sizeof(id)) - 1; ++p)
    if (*p != ' ') id[n++] = *p;
  id[n] = '\0';
  copyCut(out, id);
}

void HostedException::init(int stage) noexcept {
  stage_ = stage;
  errorId_[0] = '\0';
  proxyError_[0] = '\0';
  setTypeName("Hosted");
  plat::strAppendFmtN(messageBuf(), kMessageSize, "Hosted %s error", stageName(stage));
}

HostedException::HostedException() noexcept : HostedException(kStageNoError, nullptr) {
  // The delegated constructor gives stage 0 and "GeneralError"; the message is then emptied,
  // giving the no-error state that callers test through stage().
  messageBuf()[0] = '\0';
}

HostedException::HostedException(int stage, const char* errorId, const char* detail) noexcept {
  init(stage);
  setErrorId(errorId ? errorId : kErrGeneral);
  // A null errorId becomes "GeneralError", which has no standard text, so the message stays
  // "Hosted <stage> error".
  if (!detail) detail = standardText(errorId_);
  if (detail) appendFmt("%s", detail);
}

HostedException::~HostedException() = default;

HostedException HostedException::fromCause(int stage, const plat::Exception& cause,
                                           const char* detail) noexcept {
  if (auto* http = dynamic_cast<const http::HttpError*>(&cause)) {
    // The client reports "no response" as status -1.
    int status = static_cast<int>(http->status);
    // An HttpError with status -1 falls through to the Network branch.
    if (status != -1) return fromHttpStatus(stage, status, http::statusText(status), detail);
  }
  HostedException e(stage, kErrNetwork, detail);
  if (auto* proxy = dynamic_cast<const io::ProxyError*>(&cause)) e.setProxyError(proxy->code());
  e.appendFmt("%s", cause.str());
  return e;
}

HostedException HostedException::fromHttpStatus(int stage, int status, const char* reasonText,
                                                const char* detail) noexcept {
  // The default constructor leaves an empty message, so init writes the header afresh.
  HostedException e;
  e.init(stage);
  // kErrorIdSize must stay 32 for this buffer to bind to httpStatusErrorId's parameter.
  char id[kErrorIdSize];
  httpStatusErrorId(id, status, reasonText);
  e.setErrorId(id);
  if (detail)
    e.appendFmt("%s", detail);
  else if (const char* text = standardText(id))
    e.appendFmt("%s", text);
  else
    e.appendFmt("HTTP %s", reasonText && *reasonText ? reasonText : "Unknown Error");
  return e;
}

HostedException HostedException::restage(int stage, const HostedException& other) noexcept {
  // When the other exception has no stage, its id and message are dropped and the result is a
  // GeneralError at the given stage.
  if (other.stage_ != kStageNoError) return other;
  return HostedException(stage, kErrGeneral);
}

const char* HostedException::standardText(const char* errorId) {
  return lookup(kStandardTexts, std::size(kStandardTexts), errorId);
}

void HostedException::setErrorId(const char* errorId) noexcept {
  copyCut(errorId_, errorId);
}

void HostedException::setProxyError(const char* code) noexcept {
  copyCut(proxyError_, code);
}

// A null detail takes the bootstrap table's text; for an id outside that table, null is passed on
// and the base then tries the standard texts.
HostedBootstrapException::HostedBootstrapException(const char* errorId, const char* detail) noexcept
    : HostedException(
          kStageBootstrap, errorId,
          detail ? detail : lookup(kBootstrapTexts, std::size(kBootstrapTexts), errorId)) {}

}  // namespace hosted
