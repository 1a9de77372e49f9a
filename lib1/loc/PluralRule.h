// Plural rules: which of its plural forms a text that shows a count uses.
//
// A counted text is stored under the base key followed by "_" and a suffix,
// once per plural form of the language. A rule names the suffix for a count
// and, for the range of counts a caller may pass, every full key a language
// must have before its texts can be used at all.

#ifndef LIB1_LOC_PLURALRULE_H
#define LIB1_LOC_PLURALRULE_H

#include <vector>

namespace loc {

// A full key, cut at a character boundary when longer than the buffer.
struct PluralKey {
  char text[256];
};

class PluralRule {
public:
  typedef const char* (*SuffixFn)(unsigned count);
  typedef void (*RangeFn)(const char* key, int low, int high, std::vector<PluralKey>& out);

  // The count is taken as unsigned, so a negative one selects the form of
  // large counts.
  const char* suffixFor(unsigned count) const { return suffix(count); }
  // Appends the full keys that the counts low..high can select, the
  // singular-style key first.
  void rangeKeys(const char* key, int low, int high, std::vector<PluralKey>& out) const
  {
    range(key, low, high, out);
  }

  // "sing" for 1, "zeromany" otherwise: most languages.
  static const PluralRule singularPlural;
  // "zerosing" for 0 and 1, "many" otherwise: French, Brazilian Portuguese.
  static const PluralRule frenchStyle;
  // "singplural" always: Japanese, Vietnamese, Korean, Chinese.
  static const PluralRule oneForm;

  SuffixFn suffix;
  RangeFn range;
};

// The key formed with "%s_%s" from key and suffix.
void pluralKey(PluralKey& out, const char* key, const char* suffix);

// The rule of the locale's language (and, for Portuguese, its country).
const PluralRule& pluralRuleFor(const char* locale);

}  // namespace loc

#endif
