// Readers of what the directory and related services answer: the codes of JSON error bodies,
// server dates and "Retry-After" waits, the next-page link; and the connection types allowed.

#pragma once

#include <plat/Json.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <cstdint>
#include <set>

namespace hosted {
class HostedException;
}

namespace hostedremoteaccess {

using StringSet = std::set<plat::String>;

// The body as one JSON document; contentType null or a JSON type, else JsonException.
plat::JsonPtr parseJsonValue(const plat::SharedArray<>& body, const char* contentType);
// The same, which must be an object.
plat::SharedPtr<plat::JsonObject> parseJsonObject(const plat::SharedArray<>& body,
                                                  const char* contentType);

// The "code" texts of the body's "errors" array; empty for any body not of that form.
StringSet errorCodes(const plat::SharedArray<>& body, const char* contentType);
// errorCodes for a 409 ("HTTPConflict"), else empty.
StringSet conflictCodes(const hosted::HostedException& error, const plat::SharedArray<>& body,
                        const char* contentType);
// The "field" texts of the "errors" array of a 400 ("HTTPBadRequest"), else empty.
StringSet badRequestFields(const hosted::HostedException& error, const plat::SharedArray<>& body,
                           const char* contentType);

// The value of query parameter name of the next-page link of a "Link" header, or null. A
// malformed link URL or query is io's EndpointInvalid.
plat::String nextLinkParameter(const char* linkHeader, const char* name);

// The local clock (whole seconds) minus the "Date" header's time; 0 without a valid date.
int64_t clockOffset(const char* dateHeader);
// The wait a "Retry-After" header asks for, in ms, with server dates moved by clockOffset onto
// the local clock; -1 when there is no usable header.
int retryAfterMs(const char* header, int64_t clockOffset);
// The "Date" header as a system time, 0 when absent or invalid; and less the response fudge.
int64_t responseDate(const char* dateHeader);
int64_t responseDateLessFudge(const char* dateHeader);

// The connection-type bits of "_CloudConnTypes", without the relays unless "AllowCloudRelay".
int allowedConnectionTypes();

// The library's catalogue; later calls do nothing.
void registerTranslations();

}  // namespace hostedremoteaccess
