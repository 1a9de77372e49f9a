// Whole-text matching with '*' wildcards, as the log settings use it to pick
// log writers by name.

#ifndef LIB1_LOC_WILDCARD_H
#define LIB1_LOC_WILDCARD_H

namespace loc {

// True when the whole of text matches pattern. With bit 0 of flags set, '*'
// matches any run of characters, the empty run included; every other pattern
// character matches itself, compared after tolower unless caseSensitive.
bool wildcardMatch(const char* pattern, const char* text, bool caseSensitive, int flags);

}  // namespace loc

#endif
