// The screen recorder library's catalogue: the recording settings, the permission, the consent
// dialog and the notifications.
#pragma once

namespace screenrecorder {

// Adds the catalogue once; returns its argument.
int registerTranslations(int passThrough = 0);

}  // namespace screenrecorder
