// The key index through which every lookup of the translation catalogue goes.
//
// One index serves the process; a thread that chooses its own locale (a
// loc::LocaleSetter with a locale) gets an index of its own, which stays the
// thread's current one until it is destroyed. The index points at catalogue
// entries, which outlive it. Indices are filled by the catalogue and read,
// like the catalogue itself, under the catalogue mutex.

#ifndef LIB1_LOC_TRANSMAP_H
#define LIB1_LOC_TRANSMAP_H

#include <map>
#include <vector>

#include "lib1/loc/CatalogueKey.h"
#include "lib1/plat/String.h"

namespace loc {

class PluralRule;
class Translation;

class TransMap {
public:
  // An empty index that becomes the calling thread's current one until it is
  // destroyed; the thread's indices nest, innermost destroyed first.
  TransMap();
  ~TransMap();
  TransMap(const TransMap&) = delete;
  TransMap& operator=(const TransMap&) = delete;

  // The process index, made on first use.
  static TransMap& process();
  // The calling thread's innermost index, else the process index.
  static TransMap* current();

  Translation* find(const char* key) const;
  // The text for count of the plural forms of key, from the first locale of
  // the list whose plural rule finds every form that the counts low..high
  // can select.
  Translation* findPlural(const char* key, int count, int low, int high) const;
  bool hasKeysFor(const PluralRule& rule, const char* key, int low, int high) const;

  // The calling thread's current index when this one was made.
  TransMap* previous;
  // Keys share the ownership of the catalogue key they came from: owned
  // keys are copied, borrowed ones shared.
  std::map<CatalogueKey, Translation*, CatalogueKey::Less> index;
  // The expanded locale list the index was built from, most preferred first.
  std::vector<plat::String> locales;

private:
  struct ProcessTag {};
  // The process index is the fallback of every thread rather than any
  // thread's current one, so that making it lazily inside a thread's own
  // index cannot push it onto that thread's stack.
  explicit TransMap(ProcessTag);

  bool isProcess;
};

}  // namespace loc

#endif
