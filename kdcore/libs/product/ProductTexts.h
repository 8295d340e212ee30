// The product library's catalogue: the maker's notices and the about texts' pointers.

#pragma once

namespace product {

// Adds the catalogue on the first call; returns its argument.
int registerTranslations(int passThrough = 0);

}  // namespace product
