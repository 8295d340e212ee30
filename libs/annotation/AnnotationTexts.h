// The annotation library's catalogue.
#pragma once

namespace annotation {

// Adds the catalogue once; returns its argument.
int registerTranslations(int passThrough = 0);

}  // namespace annotation
