// The toolkit's own catalogue "mui" in five languages.
#pragma once

namespace mui {

// Adds the catalogue on its first call.
void registerTranslations();

}  // namespace mui
