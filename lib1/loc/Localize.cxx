/*
 * Stores texts by locale and key, and answers lookups from an index compiled for the wanted
 * locales. reload works out the locale list; setLocales then expands it, loads translation files
 * and rebuilds the index, in that order because the index is built from what the catalogue holds.
 * Index entries point at the catalogue's own Translation objects, so a text stored again is seen
 * at once, while a new key is seen only after a rebuild. One recursive mutex covers file loading,
 * index building and lookups.
 */
#include "lib1/loc/Localize.h"

#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

#include "lib1/loc/LocMessages.h"
#include "lib1/loc/Locale.h"
#include "lib1/loc/MutexLock.h"
#include "lib1/loc/PoFile.h"
#include "lib1/loc/TransMap.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Mutex.h"
#include "lib1/plat/StringParameter.h"
#include "lib1/plat/Utf8.h"

namespace loc {

namespace {

// The library's own texts first: registering them makes the catalogue.
locMessages locTexts;
// Asking for the mutex here has it initialised during static initialisation.
[[maybe_unused]] pthread_mutex_t* const catalogueMutex = Localize::mutex();
plat::LogWriter vlog("Localize");
plat::StringParameter localeParameter("Locale", plat::DescKey("loc_param_locale"), "");

}  // namespace

bool Localize::NameLess::operator()(const plat::String& a, const plat::String& b) const
{
  return std::strcmp(a.get(), b.get()) < 0;
}

bool Localize::NameLess::operator()(const plat::String& a, const char* b) const
{
  return std::strcmp(a.get(), b) < 0;
}

bool Localize::NameLess::operator()(const char* a, const plat::String& b) const
{
  return std::strcmp(a, b.get()) < 0;
}

Localize::~Localize() {}

Localize& Localize::instance()
{
  static Localize catalogue;
  return catalogue;
}

pthread_mutex_t* Localize::mutex()
{
  // Made on first use, so that registrars and lookups in other units' static
  // initialisers find it; never destroyed, so that lookups from other static
  // destructors stay safe.
  static pthread_mutex_t m;
  // The comma expression puts the set-up into a static's initialiser, which the language runs
  // exactly once even if several threads arrive together.
  static bool ready = (pthread_mutex_init(&m, plat::recursiveMutexAttr()), true);
  (void)ready;
  return &m;
}

plat::LogWriter& Localize::log()
{
  return vlog;
}

plat::StringParameter& Localize::localeParam()
{
  return localeParameter;
}

void Localize::registerTexts(int& calls, const Text* table, size_t size)
{
  if (calls++ != 0)
    return;
  Localize& catalogue = instance();
  for (size_t i = 0; i < size; i++)
    catalogue.addTranslation(table[i].locale, table[i].key, table[i].text);
}

void Localize::addTranslation(const char* locale, const char* key, const char* str)
{
  using plat::isValidUtf8;
  PLAT_ASSERT_MSG_AT(isValidUtf8(str), "lib1/loc/Localize", 86, "Bad UTF-8 in %s", key);
  store(locale, key, str, false);
}

void Localize::addFileTranslation(const char* locale, const char* key, const char* text,
                                  const char* fileName)
{
  if (plat::isValidUtf8(text)) {
    store(locale, key, text, true);
    return;
  }
  vlog.error("Bad UTF-8 in %s from %s for '%s' locale", key, fileName, locale);
  std::unique_ptr<char[]> repaired(plat::utf8Sanitise(text));
  // The copy flag is needed here: the repaired buffer is freed when this function returns.
  store(locale, key, repaired.get(), true);
}

// For a key that is already present only the Translation's text is replaced. The entry stays where
// it is, so pointers held by an index remain valid, and the key keeps its first text and ownership
// even if a file overrides a built-in text.
void Localize::store(const char* locale, const char* key, const char* text, bool copy)
{
  auto loc = catalogue.find(locale);
  if (loc == catalogue.end())
    loc = catalogue.emplace(plat::String(locale), KeyMap()).first;
  KeyMap& keys = loc->second;
  auto entry = keys.find(key);
  if (entry == keys.end()) {
    // Built in place from its parts, and the key is duplicated only on this path, when the entry
    // is really missing.
    entry = keys.emplace(std::piecewise_construct,
                         std::forward_as_tuple(copy ? plat::strDup(key) : key, copy),
                         std::forward_as_tuple())
                .first;
  }
  entry->second.set(text, copy);
}

Translation* Localize::find(const char* locale, const char* key)
{
  auto loc = catalogue.find(locale);
  if (loc == catalogue.end())
    return nullptr;
  auto entry = loc->second.find(key);
  return entry == loc->second.end() ? nullptr : &entry->second;
}

void Localize::initialise(const std::vector<plat::String>& dirs)
{
  localeParameter.addCallback(this);
  setDirectories(dirs);
}

void Localize::setDirectories(const std::vector<plat::String>& dirs)
{
  directories = dirs;
  // Without this, loadTranslationFiles would skip the locales it had already looked for and ignore
  // the new directories.
  loadedLocales.clear();
  reload();
}

void Localize::parameterChanged(plat::ConfigParameter*, int)
{
  reload();
}

// The parameter "xx:de" gives the list xx, de_DE, en_US, and the OS locale is chosen from that
// list after en_US has joined it, so en_US is tried before "C". From the environment the OS locale
// is settled before en_US is added and does not depend on it.
void Localize::reload()
{
  plat::String value(localeParameter.getValue());
  bool fromParameter = value.get() && *value.get();
  locales.clear();
  if (fromParameter)
    parseLocaleList(value.get(), locales, nullptr, nullptr);
  else
    setProcessLocaleFromEnvironment(locales);
  plat::addUnique(locales, "en_US");
  if (fromParameter)
    setProcessLocaleFrom(locales);
  setLocales(locales, &TransMap::process());
}

void Localize::setLocales(const std::vector<plat::String>& list, TransMap* map)
{
  LocaleList expanded;
  expandLocaleList(list, expanded);
  loadTranslationFiles(expanded);
  {
    MutexLock lock(mutex());
    if (!map)
      map = TransMap::current();
    map->locales = expanded;
  }
  // Called after the block has released the mutex; updateTransMap takes it again itself.
  updateTransMap(map);
}

void Localize::loadTranslationFiles(const std::vector<plat::String>& list)
{
  MutexLock lock(mutex());
  for (const plat::String& locale : list) {
    // The name is marked before any file is read, so a locale without files is not looked for
    // again either.
    if (!loadedLocales.insert(locale).second)
      continue;
    for (const plat::String& dir : directories)
      loadPoFile(dir.get(), locale.get(), *this);
  }
}

// The locales run from most to least preferred and the first one that has a key wins: with de_AT,
// de, en_US, en, a key found in de and en answers in de.
void Localize::updateTransMap(TransMap* map)
{
  MutexLock lock(mutex());
  if (!map)
    map = TransMap::current();
  map->index.clear();
  vlog.debug("Updating %s TransMap with locales:",
             map == &TransMap::process() ? "process" : "thread");
  for (const plat::String& locale : map->locales) {
    vlog.debug(" %s", locale.get());
    auto loc = catalogue.find(locale.get());
    if (loc == catalogue.end())
      continue;
    for (auto& entry : loc->second) {
      const CatalogueKey& key = entry.first;
      if (map->index.find(key.text) != map->index.end())
        continue;
      // An owned key is duplicated so that index and catalogue do not share one buffer; a static
      // key is shared by pointer.
      map->index.emplace(CatalogueKey(key.owned ? plat::strDup(key.text) : key.text, key.owned),
                         &entry.second);
    }
  }
}

char* Localize::localeListText()
{
  plat::DString text(0);
  for (size_t i = 0; i < locales.size(); i++) {
    if (i)
      text.append(":");
    text.append(locales[i].get());
  }
  return text.takeBuf();
}

const char* translate(const char* key, const char* file, int line, bool raw)
{
  MutexLock lock(Localize::mutex());
  Translation* t = TransMap::current()->find(key);
  if (t)
    return t->text(raw, key);
  return reportMissing("Missing translation", key, file, line);
}

const char* translatePlural(const char* key, int count, int low, int high, const char* file,
                            int line)
{
  MutexLock lock(Localize::mutex());
  Translation* t = TransMap::current()->findPlural(key, count, low, high);
  if (t)
    return t->text(true, key);
  return reportMissing("Missing plural translation", key, file, line);
}

// The answer is the caller's own key pointer, so it lasts as long as the caller's string. A null
// file leaves out the position.
const char* reportMissing(const char* what, const char* key, const char* file, int line)
{
  plat::DString message("%s for \"%s\"", what, key);
  if (file)
    message.appendf(" (%s:%d)", file, line);
  // The message goes through "%s" because a key may itself contain '%'.
  vlog.error("%s", message.get());
  return key;
}

}  // namespace loc
