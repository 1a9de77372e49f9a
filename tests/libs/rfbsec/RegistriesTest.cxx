// The three registries with factories that only record what they were asked
// to make: what is offered, what is created, and what a factory's life
// does to its entries.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib1/plat/Exception.h"
#include "lib1/rdr/MemOutStream.h"
#include "libs/rfb/SSession.h"
#include "libs/rfbsec/SAuthFactory.h"
#include "libs/rfbsec/SAuthFactoryMgr.h"
#include "libs/rfbsec/SCipherFactory.h"
#include "libs/rfbsec/SCipherFactoryMgr.h"
#include "libs/rfbsec/SSecTypeFactory.h"
#include "libs/rfbsec/SSecTypeFactoryMgr.h"
#include "libs/rfbsec/SessionProvider.h"
#include "libs/rfbsec/UserPasswdVerifier.h"

using rfb::U16List;
using rfbsec::ConnectionFlags;

namespace {

// Security types (encryption bits after authentication, hand-over).
const int None = 1;         // 0, no
const int RA2_128 = 5;      // 128, no
const int RA2ne_128 = 6;    // 0, yes
const int RA2r_128 = 13;    // 128, yes
const int RA2ne_256 = 130;  // 0, yes
const int RA2r_256 = 133;   // 256, yes
// Cipher suites (key bits, MAC bits, pre-shared key).
const int SignOnly = 0x101;   // 0, 0
const int RA4_128 = 0x202;    // 128, 128
const int RA4_256 = 0x303;    // 256, 256
const int RA4ne_128 = 0x204;  // 0, 128
const int PskOnly = 0x402;    // 128, 128, psk

// create returns null even when it succeeds, so the return value tells a test nothing. Success is
// read from the created list, and a refusal shows as an exception thrown by the registry before
// the factory is reached.
class TypeFactory : public rfbsec::SSecTypeFactory {
public:
  TypeFactory(rfbsec::SSecTypeFactoryMgr* registry, int first, int second = 0,
              bool optional = false)
      : rfbsec::SSecTypeFactory(registry, first, second), optional(optional)
  {
  }
  rfb::SSecType* create(int type, rfb::SConnection*) override
  {
    created.push_back(type);
    return nullptr;
  }
  bool passwordOptional() override { return optional; }
  bool optional;
  std::vector<int> created;
};

class CipherFactory : public rfbsec::SCipherFactory {
public:
  CipherFactory(rfbsec::SCipherFactoryMgr* registry, int first, int second = 0)
      : rfbsec::SCipherFactory(registry, first, second)
  {
  }
  rfb::SCipher* create(int suite, rfb::SConnection*) override
  {
    created.push_back(suite);
    return nullptr;
  }
  std::vector<int> created;
};

// The verifier is not owned and is compared by address only, never dereferenced, so tests that
// don't care about it can pass null.
class AuthFactory : public rfbsec::SAuthFactory {
public:
  AuthFactory(rfbsec::SAuthFactoryMgr* registry, int id, const rfbsec::UserPasswdVerifier* v)
      : rfbsec::SAuthFactory(registry, id), verifier(v)
  {
  }
  rfb::SAuth* create(int method, rfb::SConnection*, rfb::ByteRange) override
  {
    created.push_back(method);
    return nullptr;
  }
  bool prepareOffer(int, rfb::SConnection*, rdr::OutStream& out) override
  {
    // One byte is enough to show that the registry handed its caller's stream through to the
    // factory: the stream's length goes from 0 to 1.
    out.writeU8(0x5a);
    return true;
  }
  bool passwordOptional() override { return false; }
  bool usesVerifier(const rfbsec::UserPasswdVerifier* v) override { return v == verifier; }
  const rfbsec::UserPasswdVerifier* verifier;
  std::vector<int> created;
};

ConnectionFlags flags(std::initializer_list<const char*> names)
{
  ConnectionFlags out;
  for (const char* n : names)
    out.insert(plat::String(n));
  return out;
}

// Declared without a general body, so a registry type that has no specialisation below fails at
// link time. The specialisations hide that each registry names its listing method differently.
template <class Mgr>
U16List listed(Mgr& mgr, const ConnectionFlags& f);

template <>
U16List listed(rfbsec::SSecTypeFactoryMgr& mgr, const ConnectionFlags& f)
{
  U16List out;
  mgr.listSecTypes(out, f);
  return out;
}

template <>
U16List listed(rfbsec::SCipherFactoryMgr& mgr, const ConnectionFlags& f)
{
  U16List out;
  mgr.listSuites(out, f);
  return out;
}

template <>
U16List listed(rfbsec::SAuthFactoryMgr& mgr, const ConnectionFlags& f)
{
  U16List out;
  mgr.listMethods(out, f);
  return out;
}

// Runs fn and returns the text of the plat::Exception it throws, copied into a string before the
// exception object goes away. When nothing is thrown the fixed text comes back, so a comparison
// with an expected refusal fails visibly. Exceptions of other types pass through and fail the
// test.
template <class F>
std::string failure(F fn)
{
  try {
    fn();
  } catch (plat::Exception& e) {
    return e.text;
  }
  return "no failure";
}

}  // namespace

// The result keeps the order of offers, not the order of registration. Type 77 has no factory and
// so is missing from every expected list.
TEST(SecTypeRegistry, PolicyAndFlagsFilterTheOffer)
{
  // The registry is declared before its factories here and in the tests below. Locals are
  // destroyed in reverse order, and a factory's destructor takes its entries out of the registry,
  // which must still exist at that moment.
  rfbsec::SSecTypeFactoryMgr mgr;
  TypeFactory plain(&mgr, None);
  TypeFactory ra2(&mgr, RA2_128, RA2ne_128);
  TypeFactory ra2r(&mgr, RA2r_128, RA2r_256);
  TypeFactory ra2ne256(&mgr, RA2ne_256);
  mgr.offers = {RA2r_256, RA2_128, 77, RA2ne_256, RA2r_128, RA2ne_128, None};

  // For example, handoverOnly in the third case removes RA2_128 and None, the two types marked
  // "no" at the top. Adding requiresEncryption then removes RA2ne_256 and RA2ne_128, whose
  // encryption bits after authentication are 0, which leaves RA2r_256 and RA2r_128. No security
  // type counts as using a pre-shared key, so requiresPsk empties the list.
  struct Case {
    bool allow256, handoverOnly;
    ConnectionFlags flags;
    U16List expected;
  } cases[] = {
      // 256-bit encryption is held back, but a type that stops encrypting
      // after authentication has no strength to hold back.
      {false, false, {}, {RA2_128, RA2ne_256, RA2r_128, RA2ne_128, None}},
      {true, false, {}, {RA2r_256, RA2_128, RA2ne_256, RA2r_128, RA2ne_128, None}},
      {true, true, {}, {RA2r_256, RA2ne_256, RA2r_128, RA2ne_128}},
      {true, true, flags({"requiresEncryption"}), {RA2r_256, RA2r_128}},
      {true, false, flags({"requiresPsk"}), {}},
      // Only the cipher-suite registry cares about a secure transport.
      {false, true, flags({"secureTransport"}), {RA2ne_256, RA2r_128, RA2ne_128}},
  };
  for (const Case& c : cases) {
    mgr.allow256 = c.allow256;
    mgr.handoverOnly = c.handoverOnly;
    EXPECT_EQ(listed(mgr, c.flags), c.expected)
        << "allow256 " << c.allow256 << " handoverOnly " << c.handoverOnly;
  }
}

// A type must pass three checks to be created: a factory is registered for it, the filter lets it
// through, and it stands in the list that the flags select. Each refused case breaks at least one
// of them.
TEST(SecTypeRegistry, CreateNeedsAFactoryTheFilterAndTheChosenList)
{
  rfbsec::SSecTypeFactoryMgr mgr;
  TypeFactory ra2(&mgr, RA2_128, RA2r_128);
  TypeFactory ra2ne(&mgr, RA2ne_128);
  mgr.offers = {RA2_128, RA2ne_128, RA2r_256};
  mgr.skipAuthOffers = {RA2r_128};
  mgr.handoverOnly = true;

  // Null here is the stub's own answer, not a refusal, so the next line checks that the factory
  // was really asked.
  EXPECT_EQ(mgr.create(RA2ne_128, nullptr), nullptr);
  EXPECT_EQ(ra2ne.created, std::vector<int>{RA2ne_128});
  struct Case {
    int type;
    ConnectionFlags flags;
  } refused[] = {
      {RA2_128, {}},                              // filtered out: no hand-over
      {RA2r_128, {}},                             // registered, not offered
      {RA2r_256, {}},                             // offered, not registered
      {RA2ne_128, flags({"skipAuth"})},           // not in the skipAuth list
      {RA2ne_128, flags({"requiresEncryption"})}, // filtered by the flags
  };
  for (const Case& c : refused)
    EXPECT_EQ(failure([&] { mgr.create(c.type, nullptr, c.flags); }),
              "Security type " + std::to_string(c.type) + " not supported");

  // With skipAuth the registry reads skipAuthOffers in place of offers; the two are not merged.
  // RA2r_128, refused above without the flag, is now the one type listed and can be created.
  EXPECT_EQ(listed(mgr, flags({"skipAuth"})), U16List{RA2r_128});
  mgr.create(RA2r_128, nullptr, flags({"skipAuth"}));
  EXPECT_EQ(ra2.created, std::vector<int>{RA2r_128});
}

TEST(SecTypeRegistry, PasswordOptionalAndVerifierQueriesFollowTheOffer)
{
  rfbsec::SSecTypeFactoryMgr mgr;
  TypeFactory optional(&mgr, RA2r_256, 0, true);
  TypeFactory required(&mgr, RA2r_128);
  mgr.offers = {RA2r_128, RA2r_256};
  // The 256-bit type with the optional password does not pass.
  EXPECT_FALSE(mgr.passwordOptional());
  // One passing type with an optional password is enough: RA2r_128 still requires one and stands
  // first in the offers, yet the answer turns true.
  mgr.allow256 = true;
  EXPECT_TRUE(mgr.passwordOptional());
  // The base answers that no verifier is used.
  EXPECT_FALSE(mgr.usesVerifier(nullptr));
}

// Suite 0x999 has no factory and is never listed. SignOnly has 0 MAC bits, so it appears only
// under secureTransport, and requiresEncryption removes it again along with RA4ne_128, since both
// have 0 key bits.
TEST(CipherRegistry, FilterBySizeHandOverPskAndMac)
{
  rfbsec::SCipherFactoryMgr mgr;
  CipherFactory all(&mgr, SignOnly, RA4_128);
  CipherFactory big(&mgr, RA4_256, RA4ne_128);
  CipherFactory psk(&mgr, PskOnly);
  mgr.offers = {RA4_256, SignOnly, RA4_128, 0x999, RA4ne_128, PskOnly};

  struct Case {
    bool allow256;
    ConnectionFlags flags;
    U16List expected;
  } cases[] = {
      {false, {}, {RA4_128, RA4ne_128, PskOnly}},
      {true, {}, {RA4_256, RA4_128, RA4ne_128, PskOnly}},
      // Without a MAC only a secure transport will do.
      {true, flags({"secureTransport"}), {RA4_256, SignOnly, RA4_128, RA4ne_128, PskOnly}},
      {true, flags({"requiresEncryption", "secureTransport"}), {RA4_256, RA4_128, PskOnly}},
      {true, flags({"requiresPsk"}), {PskOnly}},
      // No "skipAuth" list here.
      {false, flags({"skipAuth"}), {RA4_128, RA4ne_128, PskOnly}},
  };
  for (const Case& c : cases) {
    mgr.allow256 = c.allow256;
    EXPECT_EQ(listed(mgr, c.flags), c.expected) << "allow256 " << c.allow256;
  }

  // The last case of the loop leaves allow256 false already; setting it again keeps the checks
  // below independent of the table's order.
  mgr.allow256 = false;
  EXPECT_FALSE(mgr.suiteUsable(RA4_256, {}, nullptr));
  EXPECT_TRUE(mgr.suiteUsable(RA4_128, {}, nullptr));
  rfbsec::SCipherFactoryMgr empty;
  EXPECT_FALSE(rfbsec::SCipherFactoryMgr::hasSecureTransportSuites(&empty));
  EXPECT_TRUE(rfbsec::SCipherFactoryMgr::hasSecureTransportSuites(&mgr));

  mgr.create(RA4_128, nullptr);
  EXPECT_EQ(all.created, std::vector<int>{RA4_128});
  // Three different reasons give the same message: RA4_256 is held back by allow256, 0x999 has no
  // factory, and SignOnly has no MAC and no secureTransport flag. The number is printed in
  // decimal, so 0x101 reads "Cipher suite 257 not supported".
  for (int suite : {RA4_256, 0x999, SignOnly})
    EXPECT_EQ(failure([&] { mgr.create(suite, nullptr); }),
              "Cipher suite " + std::to_string(suite) + " not supported");
  // RA4_128 was created a moment ago; taking it off the offers is enough to have it refused,
  // although its factory and the filter are unchanged.
  mgr.offers = {RA4ne_128};
  EXPECT_EQ(failure([&] { mgr.create(RA4_128, nullptr); }),
            "Cipher suite " + std::to_string(RA4_128) + " not supported");
}

// Methods are checked against the chosen list and the registered factories only. The requiresPsk
// flag, which empties the list of security types, has no effect here.
TEST(AuthRegistry, ChosenListWithoutFilter)
{
  rfbsec::SAuthFactoryMgr mgr;
  rfbsec::UserPasswdVerifier* verifier = nullptr;
  AuthFactory one(&mgr, 1, verifier);
  AuthFactory two(&mgr, 2, verifier);
  // A null registry means the factory is entered nowhere, so method 3 is offered but has no
  // factory: it is left out of the list and create refuses it.
  AuthFactory unregistered(nullptr, 3, verifier);
  mgr.offers = {2, 3, 1};
  mgr.skipAuthOffers = {1};

  EXPECT_EQ(listed(mgr, {}), (U16List{2, 1}));
  EXPECT_EQ(listed(mgr, flags({"skipAuth", "requiresPsk"})), U16List{1});
  mgr.create(2, nullptr, {});
  EXPECT_EQ(two.created, std::vector<int>{2});
  EXPECT_EQ(failure([&] { mgr.create(2, nullptr, {}, flags({"skipAuth"})); }),
            "Auth method 2 not supported");
  EXPECT_EQ(failure([&] { mgr.create(3, nullptr, {}); }), "Auth method 3 not supported");

  rdr::MemOutStream offer;
  EXPECT_TRUE(mgr.prepareOffer(1, nullptr, offer));
  EXPECT_EQ(offer.length(), 1);
  // For a method without a factory the answer is false and nothing is written; the stream keeps
  // its single byte from method 1.
  EXPECT_FALSE(mgr.prepareOffer(3, nullptr, offer));
  EXPECT_EQ(offer.length(), 1);
}

TEST(AuthRegistry, PreAuthenticationAndVerifierQueries)
{
  class Anonymous : public rfb::SSession {
  public:
    bool accessAllowed() override { return true; }
  };
  class Provider : public rfbsec::SessionProvider {
  public:
    rfb::SSession* session() override { return new Anonymous(); }
  } provider;
  class Verifier : public rfbsec::UserPasswdVerifier {
  public:
    bool usernameRequired(rfb::SConnection*) override { return true; }
    bool passwordRequired(rfb::SConnection*) override { return false; }
    rfb::SSession* verify(rfb::SConnection*, const char*, const char*) override
    {
      return nullptr;
    }
  } used, other;

  rfbsec::SAuthFactoryMgr mgr;
  AuthFactory method(&mgr, 1, &used);
  // The test puts method 1 on the skipAuth list alone, and the verifier query still finds it.
  mgr.skipAuthOffers = {1};
  EXPECT_FALSE(mgr.passwordOptional());
  EXPECT_TRUE(mgr.usesVerifier(&used));
  EXPECT_FALSE(mgr.usesVerifier(&other));
  EXPECT_TRUE(used.passwordOptional());
  // Identity is per object: used and other have the same class and give the same answers, yet are
  // not the same verifier.
  EXPECT_TRUE(used.isSame(&used));
  EXPECT_FALSE(used.isSame(&other));

  mgr.skipAuthPreAuthenticated = true;
  EXPECT_EQ(mgr.preAuthenticatedSession(flags({"skipAuth"})), nullptr);  // no provider
  mgr.sessionProvider = &provider;
  // skipAuthPreAuthenticated counts only for connections that carry the skipAuth flag, so empty
  // flags give no session even with a provider set.
  EXPECT_EQ(mgr.preAuthenticatedSession({}), nullptr);
  EXPECT_TRUE(mgr.isPreAuthenticated(flags({"skipAuth"})));
  // The provider makes a new session for each call and the caller owns the result, hence the
  // unique_ptr.
  std::unique_ptr<rfb::SSession> session(mgr.preAuthenticatedSession(flags({"skipAuth"})));
  EXPECT_NE(session, nullptr);
  // The method still says that a password is required; pre-authentication overrides it.
  mgr.preAuthenticated = true;
  EXPECT_TRUE(mgr.passwordOptional());
}

TEST(Registries, RepeatedEntriesAreOfferedOnceWhereTheyFirstStand)
{
  rfbsec::SSecTypeFactoryMgr types;
  TypeFactory ra2r(&types, RA2r_128, RA2r_256);
  types.allow256 = true;
  // 300 copies of RA2r_128 with RA2r_256 put in at index 2 must shrink to two entries, in the
  // order of their first appearance.
  types.offers.assign(300, RA2r_128);
  types.offers.insert(types.offers.begin() + 2, RA2r_256);
  EXPECT_EQ(listed(types, {}), (U16List{RA2r_128, RA2r_256}));

  rfbsec::SCipherFactoryMgr ciphers;
  CipherFactory ra4(&ciphers, RA4_128, RA4_256);
  ciphers.allow256 = true;
  ciphers.offers = {RA4_256, RA4_128, RA4_256, RA4_128, RA4_256};
  EXPECT_EQ(listed(ciphers, {}), (U16List{RA4_256, RA4_128}));

  rfbsec::SAuthFactoryMgr auths;
  AuthFactory one(&auths, 1, nullptr);
  auths.offers.assign(65535, 1);
  EXPECT_EQ(listed(auths, {}), U16List{1});
}

TEST(FactoryLifetime, DestructorRemovesOnlyItsOwnEntries)
{
  rfbsec::SSecTypeFactoryMgr mgr;
  ConnectionFlags none;
  auto* first = new TypeFactory(&mgr, RA2r_128, RA2ne_128);
  // Registering RA2ne_128 again replaces the first factory's entry. Deleting first must then
  // remove RA2r_128 but leave RA2ne_128, which now belongs to second.
  TypeFactory second(&mgr, RA2ne_128);
  EXPECT_EQ(mgr.getFactory(RA2r_128, none), first);
  EXPECT_EQ(mgr.getFactory(RA2ne_128, none), &second);
  delete first;
  EXPECT_EQ(mgr.getFactory(RA2r_128, none), nullptr);
  EXPECT_EQ(mgr.getFactory(RA2ne_128, none), &second);
  // Adding null clears an entry. When second is destroyed at the end of the test, it has no entry
  // left to remove.
  mgr.add(RA2ne_128, nullptr);
  EXPECT_EQ(mgr.getFactory(RA2ne_128, none), nullptr);

  rfbsec::SCipherFactoryMgr ciphers;
  {
    CipherFactory both(&ciphers, RA4_128, RA4ne_128);
    // A second registration through add also goes with the factory.
    ciphers.add(PskOnly, &both);
    EXPECT_EQ(ciphers.getFactory(PskOnly, none), &both);
  }
  for (int suite : {RA4_128, RA4ne_128, PskOnly})
    EXPECT_EQ(ciphers.getFactory(suite, none), nullptr);

  rfbsec::SAuthFactoryMgr methods;
  {
    AuthFactory zero(&methods, 0, nullptr);  // id 0 registers nothing
    AuthFactory five(&methods, 5, nullptr);
    EXPECT_EQ(methods.getFactory(0), nullptr);
    EXPECT_EQ(methods.getFactory(5), &five);
  }
  EXPECT_EQ(methods.getFactory(5), nullptr);
}
