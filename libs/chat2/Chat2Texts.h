// The chat library's catalogue.
#pragma once

namespace chat2 {

// Adds the catalogue once; returns its argument.
int registerTranslations(int passThrough = 0);

}  // namespace chat2
