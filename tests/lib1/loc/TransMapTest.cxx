/*
 * Checks how translation indexes nest on a thread, which index answers a lookup, and how plural
 * forms are found. The tests share one Localize catalogue, so they store texts under keys of their
 * own and then call setLocales to fill an index from them. A null map there means the calling
 * thread's current one. A new TransMap becomes current for its thread until it is destroyed, and a
 * thread without one uses the process index.
 */
#include "lib1/loc/TransMap.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "lib1/loc/Localize.h"
#include "lib1/loc/Translation.h"

namespace {

using loc::Localize;
using loc::TransMap;

TEST(TransMap, ThreadMapsNestAndStayOnTheirThread)
{
  TransMap* processMap = &TransMap::process();
  EXPECT_EQ(TransMap::current(), processMap);
  {
    TransMap outer;
    EXPECT_EQ(TransMap::current(), &outer);
    EXPECT_EQ(outer.previous, nullptr);
    {
      TransMap inner;
      EXPECT_EQ(inner.previous, &outer);
      EXPECT_EQ(TransMap::current(), &inner);
      TransMap* seen = nullptr;
      // The new thread has made no map, so it must see the process index although two maps are
      // alive on the test's thread.
      std::thread other([&seen] { seen = TransMap::current(); });
      other.join();
      EXPECT_EQ(seen, processMap);
    }
    EXPECT_EQ(TransMap::current(), &outer);
  }
  EXPECT_EQ(TransMap::current(), processMap);
}

TEST(TransMap, ThreadIndexAnswersLookupsOnItsThread)
{
  Localize& cat = Localize::instance();
  cat.store("t1", "tm_word", "first", false);
  cat.store("t2", "tm_word", "second", false);
  cat.setLocales({plat::String("t1")}, &TransMap::process());
  {
    TransMap mine;
    cat.setLocales({plat::String("t2")}, nullptr);
    // The list holds more than the one locale passed in, because setLocales adds others to it.
    EXPECT_EQ(mine.locales.size(), 3u);
    EXPECT_STREQ(loc::translate("tm_word", __FILE__, __LINE__, true), "second");
    std::string other;
    std::thread t([&other] { other = loc::translate("tm_word", __FILE__, __LINE__, true); });
    t.join();
    // The other thread has no map, so the process index answers from t1 while this thread already
    // gets t2.
    EXPECT_EQ(other, "first");
  }
  EXPECT_STREQ(loc::translate("tm_word", __FILE__, __LINE__, true), "first");
}

TEST(TransMap, OwnedKeysAreCopiedIntoTheIndex)
{
  Localize& cat = Localize::instance();
  cat.addFileTranslation("t3", "tm_owned", "from a file", "t3.po");
  cat.addTranslation("t3", "tm_borrowed", "built in");
  TransMap map;
  cat.setLocales({plat::String("t3")}, &map);
  auto owned = map.index.find("tm_owned");
  ASSERT_NE(owned, map.index.end());
  EXPECT_TRUE(owned->first.owned);
  auto borrowed = map.index.find("tm_borrowed");
  ASSERT_NE(borrowed, map.index.end());
  EXPECT_FALSE(borrowed->first.owned);
  // Both sides are pointers: the index refers to the catalogue's own Translation, not to a copy of
  // it.
  EXPECT_EQ(owned->second, cat.find("t3", "tm_owned"));
}

TEST(TransMap, PluralLookupUsesTheFirstLocaleWithEveryForm)
{
  Localize& cat = Localize::instance();
  // French lacks the forms, so English is used, with its own rule.
  cat.store("en", "tm_apple_sing", "%D apple", false);
  cat.store("en", "tm_apple_zeromany", "%D apples", false);
  // The test of the forms and the lookup may be answered by different
  // locales: t4 has only the singular, English the plural.
  cat.store("t4", "tm_pear_sing", "one pear (t4)", false);
  cat.store("en", "tm_pear_zeromany", "%D pears", false);
  TransMap map;
  cat.setLocales({plat::String("fr"), plat::String("t4")}, &map);
  // Zero tells the two rules apart: English takes the plural, while the French rule would pick the
  // singular "%D apple".
  EXPECT_STREQ(map.findPlural("tm_apple", 0, 0, 10)->str, "%D apples");
  EXPECT_STREQ(map.findPlural("tm_apple", 1, 0, 10)->str, "%D apple");
  EXPECT_STREQ(map.findPlural("tm_pear", 1, 0, 10)->str, "one pear (t4)");
  EXPECT_STREQ(map.findPlural("tm_pear", 4, 0, 10)->str, "%D pears");
  // A range that needs no singular is served even without one.
  EXPECT_EQ(map.findPlural("tm_plum", 3, 2, 10), nullptr);
  cat.store("en", "tm_plum_zeromany", "%D plums", false);
  cat.setLocales({plat::String("fr")}, &map);
  EXPECT_STREQ(map.findPlural("tm_plum", 3, 2, 10)->str, "%D plums");
  // The range 0 to 10 includes 1 and so needs a singular, which is stored nowhere; the range 2 to
  // 10 above did not.
  EXPECT_EQ(map.findPlural("tm_plum", 1, 0, 10), nullptr);
}

TEST(TransMapDeathTest, DestroyedOutOfOrder)
{
  // Maps must go in the reverse order of their creation. Here second is current when first is
  // deleted. The maps are on the heap because scopes would destroy them in the right order.
  EXPECT_DEATH(
      {
        TransMap* first = new TransMap;
        TransMap* second = new TransMap;
        (void)second;
        delete first;
      },
      "Assertion 'thrInst == this' failed at lib1/loc/TransMap:23");
}

}  // namespace
