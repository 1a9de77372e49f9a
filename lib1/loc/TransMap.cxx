#include "lib1/loc/TransMap.h"

#include <pthread.h>

#include "lib1/loc/PluralRule.h"
#include "lib1/plat/Exception.h"

namespace loc {

namespace {

// Each thread's innermost index. Made on first use so that lookups from
// other units' static initialisers work; nothing is freed through it.
pthread_key_t slot()
{
  static pthread_key_t key;
  static bool ready = (pthread_key_create(&key, nullptr), true);
  (void)ready;
  return key;
}

[[maybe_unused]] const pthread_key_t slotCreated = slot();

}  // namespace

TransMap::TransMap()
    : previous(static_cast<TransMap*>(pthread_getspecific(slot()))), isProcess(false)
{
  pthread_setspecific(slot(), this);
}

TransMap::TransMap(ProcessTag) : previous(nullptr), isProcess(true) {}

TransMap::~TransMap()
{
  if (isProcess)
    return;
  TransMap* thrInst = static_cast<TransMap*>(pthread_getspecific(slot()));
  PLAT_ASSERT_AT(thrInst == this, "lib1/loc/TransMap", 23);
  pthread_setspecific(slot(), previous);
}

TransMap& TransMap::process()
{
  static TransMap map{ProcessTag()};
  return map;
}

TransMap* TransMap::current()
{
  TransMap* map = static_cast<TransMap*>(pthread_getspecific(slot()));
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
