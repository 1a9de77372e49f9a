/*
 * Keeps a stack of locale choices per thread, linked through previous, with its top in a thread
 * slot. Building a setter pushes it and destroying it pops it, which is why setters must end in
 * reverse order. wordWrapInLocale uses a setter without a locale list to run one call under the
 * surrounding choice.
 */
#include "lib1/loc/LocaleSetter.h"

#include "lib1/loc/Locale.h"
#include "lib1/loc/Localize.h"
#include "lib1/loc/ScopedLocale.h"
#include "lib1/loc/TransMap.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/ThreadSlot.h"

namespace loc {

namespace {

// Each thread's innermost setter.
plat::ThreadSlot<LocaleSetter> thrSlot;

}  // namespace

LocaleSetter::LocaleSetter(const char* locale_)
    : info("C", LocaleInfo::Other), previous(innermost()), transMap(nullptr), scopedLocale(nullptr)
{
  if (locale_ && *locale_)
    locale = locale_;
  if (locale.get())
    Localize::log().debug("setting locale %s", locale.get());
  thrSlot.set(this);

  if (locale.get()) {
    LocaleList list;
    parseLocaleList(locale.get(), list, nullptr, nullptr);
    firstSupportedLocale(list, info);
    transMap = new TransMap();
    // The null map means the thread's current index, so the slot and transMap must both be set by
    // now; otherwise the list would go to another index.
    Localize::instance().setLocales(list, nullptr);
  } else if (previous) {
    info = previous->info;
  } else {
    info = processLocale();
  }
  scopedLocale = new ScopedLocale(info.name.get());
}

LocaleSetter::~LocaleSetter()
{
  LocaleSetter* thrInst = innermost();
  PLAT_ASSERT_AT(thrInst == this, "lib1/loc/LocaleSetter", 44);
  thrSlot.set(previous);
  if (locale.get())
    Localize::log().debug("restoring locale");
  delete scopedLocale;
  delete transMap;
}

LocaleSetter* LocaleSetter::innermost()
{
  return thrSlot.get();
}

char* currentLocaleText()
{
  for (LocaleSetter* s = LocaleSetter::innermost(); s; s = s->previous) {
    if (s->locale.get())
      return plat::strDup(s->locale.get());
  }
  return Localize::instance().localeListText();
}

const LocaleInfo& currentLocaleInfo()
{
  static const LocaleInfo cLocale("C", LocaleInfo::Other);
  LocaleSetter* s = LocaleSetter::innermost();
  // The reference points into the setter and is good only while that setter lives.
  return s ? s->info : cLocale;
}

}  // namespace loc

plat::DString& plat::DString::wordWrapInLocale(int width, int indent)
{
  loc::LocaleSetter setter(nullptr);
  return wordWrap(width, indent);
}
