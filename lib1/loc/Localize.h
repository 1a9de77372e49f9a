// The process-wide translation catalogue and the lookup of user-visible
// texts by key.
//
// Every library registers its texts for "de", "es", "fr" and "en" during
// static initialisation through a registrar named after its key prefix
// (platMessages, locMessages, ...); translation files add languages and
// override texts. The locale list, from the parameter Locale or else from the
// user's environment, is compiled into a key index (loc::TransMap), and
// loc::translate answers from the calling thread's index or the process
// index. A missing key never fails: the key itself is returned and the miss
// is logged at level 0.

#ifndef LIB1_LOC_LOCALIZE_H
#define LIB1_LOC_LOCALIZE_H

#include <pthread.h>

#include <cstddef>
#include <map>
#include <set>
#include <vector>

#include "lib1/loc/CatalogueKey.h"
#include "lib1/loc/Translation.h"
#include "lib1/plat/ParameterChangedCallback.h"
#include "lib1/plat/String.h"

namespace plat {
class LogWriter;
class StringParameter;
}  // namespace plat

namespace loc {

class TransMap;

class Localize : public plat::ParameterChangedCallback {
public:
  typedef std::map<CatalogueKey, Translation, CatalogueKey::Less> KeyMap;

  // Byte-wise order of owned names, with lookups by plain text.
  struct NameLess {
    using is_transparent = void;
    bool operator()(const plat::String& a, const plat::String& b) const;
    bool operator()(const plat::String& a, const char* b) const;
    bool operator()(const char* a, const plat::String& b) const;
  };

  // One built-in text of a library's table.
  struct Text {
    const char* locale;
    const char* key;
    const char* text;
  };

  ~Localize() override;

  // The step of every library's registrar: counts this call in calls and,
  // only when it is the first, adds every text of the table in table order
  // (creating the catalogue). Nothing is ever unregistered.
  static void registerTexts(int& calls, const Text* table, size_t size);
  template <size_t N>
  static void registerTexts(int& calls, const Text (&table)[N])
  {
    registerTexts(calls, table, N);
  }

  // The catalogue, made empty on first use and destroyed at exit.
  static Localize& instance();

  // A built-in text: key and text are static and held by pointer. Text that
  // is not valid UTF-8 is a fatal assertion.
  void addTranslation(const char* locale, const char* key, const char* text);
  // A text read from a translation file: stored as copies; invalid UTF-8 is
  // logged and repaired.
  void addFileTranslation(const char* locale, const char* key, const char* text,
                          const char* fileName);
  // Stores (replacing) the text of key for locale and makes it unused again.
  void store(const char* locale, const char* key, const char* text, bool copy);
  // The entry of key in locale's own texts, or null; for inspection.
  Translation* find(const char* locale, const char* key);

  // Follows the parameter Locale from now on and takes the directories.
  void initialise(const std::vector<plat::String>& dirs);
  // Translation files are looked for in these directories, in this order;
  // every locale is looked for again.
  void setDirectories(const std::vector<plat::String>& dirs);
  void parameterChanged(plat::ConfigParameter* param, int priority) override;
  // Recomputes the process locale list, the process OS locale and the
  // process index.
  void reload();
  // Gives map (null: the current one) the expanded form of list, reading the
  // translation files it needs, and rebuilds its index.
  void setLocales(const std::vector<plat::String>& list, TransMap* map);
  void loadTranslationFiles(const std::vector<plat::String>& list);
  void updateTransMap(TransMap* map);
  // The own locale list joined with ':', new[] for the caller.
  char* localeListText();

  // The catalogue mutex (recursive), which guards the catalogue, every
  // index and the texts handed out while they are handed out.
  static pthread_mutex_t* mutex();
  // The log writer "Localize", shared by the whole library.
  static plat::LogWriter& log();
  // The parameter Locale.
  static plat::StringParameter& localeParam();

  std::map<plat::String, KeyMap, NameLess> catalogue;
  // As last computed by reload, before the fallbacks are added.
  std::vector<plat::String> locales;
  std::vector<plat::String> directories;
  // Locales whose files were looked for since the directories were set.
  std::set<plat::String> loadedLocales;

private:
  Localize() {}
};

// The text of key in the current locale: raw for expansion with loc::format,
// else finished ("%%" become '%'). A missing key is reported with file and
// line and answered with the key itself. The result stays valid until the
// entry is stored again.
const char* translate(const char* key, const char* file, int line, bool raw);
// The plural form of key for count, raw; low..high are the counts the caller
// may pass with this key.
const char* translatePlural(const char* key, int count, int low, int high, const char* file,
                            int line);
// Logs "<what> for "<key>" (<file>:<line>)" at level 0 and returns key.
const char* reportMissing(const char* what, const char* key, const char* file, int line);

}  // namespace loc

#endif
