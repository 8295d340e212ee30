// The media library's catalogue: the name a capture shows in the desktop's sound settings.

#pragma once

namespace rtp {

// Adds the catalogue on its first call.
void registerTranslations();

}  // namespace rtp
