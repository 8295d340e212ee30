// The http library's catalogue: the proxy settings' descriptions and the HTTP CONNECT tunnel's
// method name, in five languages.

#pragma once

namespace http {

// Adds the catalogue on its first call.
void registerTranslations();

}  // namespace http
