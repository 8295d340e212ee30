// The program's user-agent text, sent by HTTP requests and proxy tunnels, as the TURN SOFTWARE
// attribute and by the RFB user-agent extension:
//   <app>[/<version>] (<system>[; <architecture>]; <locale>)[ <suffix>]
// such as "Nimbrel/3.4.1 (Linux 6.1; x64; en_GB)".

#pragma once

#include <plat/String.h>

namespace product {

// The product's version text, such as "3.4.1 (r6)"; "0.1" until the product start-up sets it,
// once, before other threads exist.
const char* versionText();
void setVersionText(const char* text);

}  // namespace product

namespace os {

plat::String getUserAgent();
// The application name, then "/" and the version up to its first blank or 'd'.
plat::String getUserAgentProduct();
// "Linux <major>.<minor>" of the kernel, then "; <architecture>" unless it is "x86".
plat::String getUserAgentOs();

// The part of a user agent before its first " ("; null when there is none or it is empty.
plat::String userAgentProduct(const char* userAgent);
// The part of a product token before its first '/'; null when there is none or it is empty.
plat::String userAgentAppName(const char* product);
// The locale at the end of the user agent's comment ("...; en_GB)"); null when there is none.
plat::String userAgentLocale(const char* userAgent);

// Text appended after a blank to every user agent (the branding's); null clears it.
void setUserAgentSuffix(const char* suffix);

// The locale is the first of the localisation library's list once that is initialised, before
// that the environment's (LC_ALL, LC_MESSAGES, LANG), "en_US" when none is set. A source set
// here (tests) replaces both; null restores them.
using CurrentLocaleFn = plat::String (*)();
void setCurrentLocaleSource(CurrentLocaleFn fn);

}  // namespace os
