/*
 * Keeps a stack of key indices for each thread, linked through previous, with one process-wide
 * index beneath them, and looks texts up in them. A plural lookup walks the locale list, asks each
 * locale's rule which keys the range needs, and looks up the count's own key only where that set
 * is complete.
 */
#include "lib1/loc/TransMap.h"

#include "lib1/loc/PluralRule.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/ThreadSlot.h"

namespace loc {

namespace {

// Each thread's innermost index; lookups from other units' static
// initialisers use it too.
plat::ThreadSlot<TransMap> thrSlot;

}  // namespace

TransMap::TransMap()
    : previous(thrSlot.get()), isProcess(false)
{
  thrSlot.set(this);
}

TransMap::TransMap(ProcessTag) : previous(nullptr), isProcess(true) {}

TransMap::~TransMap()
{
  if (isProcess)
    return;
  TransMap* thrInst = thrSlot.get();
  // Indices must go in reverse order of creation and on their own thread, or the slot would be set
  // back to the wrong index.
  PLAT_ASSERT_AT(thrInst == this, "lib1/loc/TransMap", 23);
  thrSlot.set(previous);
}

TransMap& TransMap::process()
{
  static TransMap map{ProcessTag()};
  return map;
}

TransMap* TransMap::current()
{
  TransMap* map = thrSlot.get();
  return map ? map : &process();
}

Translation* TransMap::find(const char* key) const
{
  auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

bool TransMap::hasKeysFor(const PluralRule& rule, const char* key, int low, int high) const
{
  std::vector<PluralKey> keys;
  rule.rangeKeys(key, low, high, keys);
  for (const PluralKey& k : keys) {
    if (index.find(k.text) == index.end())
      return false;
  }
  return true;
}

Translation* TransMap::findPlural(const char* key, int count, int low, int high) const
{
  for (const plat::String& locale : locales) {
    const PluralRule& rule = pluralRuleFor(locale.get());
    // With the locales fr, en and the range 0..5, key "k" needs k_zerosing and k_many; if either
    // is absent, en is tried with k_sing and k_zeromany.
    if (!hasKeysFor(rule, key, low, high))
      continue;
    PluralKey full;
    pluralKey(full, key, rule.suffixFor(static_cast<unsigned>(count)));
    if (Translation* t = find(full.text))
      return t;
  }
  return nullptr;
}

}  // namespace loc
