// Whole-text matching of names against patterns in which '*' stands for any run of characters.

#pragma once

namespace plat {

// True when the whole text matches the pattern; '*' matches any run of characters, the empty
// run included, and every other character matches itself (ASCII case folded unless
// caseSensitive). A null pattern or text never matches.
bool wildcardMatch(const char* pattern, const char* text, bool caseSensitive);

}  // namespace plat
