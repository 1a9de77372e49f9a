/*
 * Checks three things about the io layer's message texts: lookup by key in several languages,
 * registration that happens once however many registrars exist, and the text shown for a failed
 * name lookup. The tests share one process-wide locale and one table of translations. Each
 * therefore selects its locale through useLocale before it asks for a text, and none relies on
 * what another left behind. The last test also calls the address lookup wrappers directly, with
 * numeric input.
 */
#include "lib1/io/IoMessages.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <string>

#include "lib1/io/GetAddrInfoException.h"
#include "lib1/loc/Localize.h"
#include "lib1/plat/StringParameter.h"

namespace {

// The parameter is set before reload(), which takes no locale itself and has to find the new value
// there. The choice outlasts the calling test.
void useLocale(const char* locale)
{
  loc::Localize::localeParam().setFromString(locale, 0);
  loc::Localize::instance().reload();
}

TEST(IoMessagesTest, TextsInEachLanguage)
{
  useLocale("en");
  EXPECT_STREQ(loc::translate("io_error_eai_noname", nullptr, 0, false), "No such host is known");
  // "%%" is shown as '%' once the text is finished.
  EXPECT_STREQ(loc::translate("io_error_endpoint_badescape", nullptr, 0, false),
               "Invalid endpoint: incorrect % escape");
  EXPECT_STREQ(loc::translate("io_error_endpoint_bracket", nullptr, 0, false),
               "Invalid endpoint: unmatched \"[\" in host");
  useLocale("fr");
  EXPECT_STREQ(loc::translate("io_error_eai_noname", nullptr, 0, false), "Hôte inconnu");
  useLocale("de");
  EXPECT_STREQ(loc::translate("io_error_endpoint_bracket", nullptr, 0, false),
               "Ungültiger Endpunkt: keine Entsprechung für „[“ auf Host");
  useLocale("es");
  EXPECT_STREQ(loc::translate("io_tcp_connection_type", nullptr, 0, false), "TCP directo");
  // find() is given the locale, so these lookups do not depend on "es" being the current one.
  for (const char* locale : {"de", "es", "fr", "en"}) {
    for (const char* key : {"io_error_eai_again", "io_param_intransports", "io_socks5_connection_type"})
      EXPECT_NE(loc::Localize::instance().find(locale, key), nullptr) << locale << " " << key;
  }
}

TEST(IoMessagesTest, RegisteredOnce)
{
  // Read rather than assumed to be 1, since only the step from one more registrar matters. At
  // least one must already have run for the lookups to work.
  int before = io::ioMessages::count;
  EXPECT_GE(before, 1);
  loc::Translation* t = loc::Localize::instance().find("en", "io_error_eai_noname");
  ASSERT_NE(t, nullptr);
  useLocale("en");
  // Translating first brings the entry to its formatted state, so a second registration that
  // stored it afresh would show in the checks below.
  const char* handedOut = loc::translate("io_error_eai_noname", nullptr, 0, false);
  {
    io::ioMessages again;
  }
  EXPECT_EQ(io::ioMessages::count, before + 1);
  // Nothing was stored again: the entry keeps its state and text.
  EXPECT_EQ(loc::Localize::instance().find("en", "io_error_eai_noname"), t);
  EXPECT_EQ(t->state, loc::Translation::TR_FORMATTED);
  // Compares pointers, not characters: an equal text at a new address would fail.
  EXPECT_EQ(loc::translate("io_error_eai_noname", nullptr, 0, false), handedOut);
}

TEST(IoMessagesTest, UserMessageOfALookupFailure)
{
  useLocale("en");
  EXPECT_STREQ(io::GetAddrInfoException("getaddrinfo", EAI_NONAME).userMessage(),
               "No such host is known");
  EXPECT_STREQ(io::GetAddrInfoException("getaddrinfo", EAI_AGAIN).userMessage(),
               "Temporary name lookup failure");
  EXPECT_STREQ(io::GetAddrInfoException("getaddrinfo", EAI_NODATA).userMessage(),
               "The requested name does not have an IP address");
  // For this code the user message is the exception's own technical text, not a translated one.
  io::GetAddrInfoException fail("getnameinfo", EAI_FAIL);
  EXPECT_STREQ(fail.userMessage(), fail.text);
  EXPECT_EQ(std::string(fail.text), std::string("getnameinfo: '") + gai_strerror(EAI_FAIL) + "' (" +
                                        std::to_string(EAI_FAIL) + ")");
  EXPECT_STREQ(fail.type, "GetAddrInfo");
  EXPECT_EQ(fail.code, EAI_FAIL);
  useLocale("fr");
  EXPECT_STREQ(io::GetAddrInfoException("getaddrinfo", EAI_NONAME).userMessage(), "Hôte inconnu");

  // The thin wrappers are the system's calls.
  struct addrinfo* list = nullptr;
  struct addrinfo hints = {};
  // Restricts the call to numeric hosts, so the test needs no name server and "not numeric" fails
  // at once.
  hints.ai_flags = AI_NUMERICHOST;
  EXPECT_EQ(io::getAddrInfo("192.0.2.7", "80", &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  io::freeAddrInfo(list);
  EXPECT_EQ(io::getAddrInfo("not numeric", nullptr, &hints, &list), EAI_NONAME);
}

}  // namespace
