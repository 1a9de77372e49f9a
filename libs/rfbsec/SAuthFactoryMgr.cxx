/*
 * Offers and creates authentication methods that pass two tests: a factory is registered under the
 * id, and the offer list picked by the connection's flags names it. listMethods and create apply
 * the same tests, so a listed method can be created while lists and factories stay unchanged. The
 * flag skipAuth selects the second list and the second pre-authentication switch. Factories come
 * and go through add and removeFactory, called by SAuthFactory's constructor and destructor; the
 * map does not own them.
 */
#include "libs/rfbsec/SAuthFactoryMgr.h"

#include "lib1/plat/Exception.h"
#include "libs/rfbsec/SAuthFactory.h"
#include "libs/rfbsec/SessionProvider.h"
#include "libs/rfbsec/detail/FactoryMap.h"

namespace rfbsec {

SAuthFactoryMgr::SAuthFactoryMgr()
    : preAuthenticated(false), skipAuthPreAuthenticated(false), sessionProvider(nullptr)
{
}

SAuthFactoryMgr::~SAuthFactoryMgr() {}

void SAuthFactoryMgr::add(int method, rfbsec::SAuthFactory* factory)
{
  detail::setFactory(factories, method, factory);
}

void SAuthFactoryMgr::removeFactory(const rfbsec::SAuthFactory* factory)
{
  detail::eraseFactory(factories, factory);
}

SAuthFactory* SAuthFactoryMgr::getFactory(int method) const
{
  return detail::findFactory(factories, method);
}

const rfb::U16List& SAuthFactoryMgr::chosenOffers(const ConnectionFlags& flags) const
{
  // The lists are alternatives and are not merged: with offers {1, 2} and skipAuthOffers {2}, a
  // skipAuth connection gets only 2.
  return hasFlag(flags, "skipAuth") ? skipAuthOffers : offers;
}

bool SAuthFactoryMgr::isPreAuthenticated(const ConnectionFlags& flags) const
{
  return hasFlag(flags, "skipAuth") ? skipAuthPreAuthenticated : preAuthenticated;
}

void SAuthFactoryMgr::listMethods(rfb::U16List& out, const ConnectionFlags& flags)
{
  // An entry that the offer list repeats is offered once.
  for (int method : chosenOffers(flags))
    if (getFactory(method) && !out.contains(method))
      out.push_back(method);
}

rfb::SAuth* SAuthFactoryMgr::create(int method, rfb::SConnection* conn, rfb::ByteRange offer)
{
  // A null conn yields the empty flag set, so the ordinary offers apply.
  return create(method, conn, offer, connectionFlagsOf(conn));
}

rfb::SAuth* SAuthFactoryMgr::create(int method, rfb::SConnection* conn, rfb::ByteRange offer,
                                    const ConnectionFlags& flags)
{
  rfbsec::SAuthFactory* factory = getFactory(method);
  // Registration alone is not enough: a peer must not obtain a method that its connection's list
  // leaves out.
  if (!factory || !chosenOffers(flags).contains(method))
    throw plat::Exception(1, "Auth method %d not supported", method);
  return factory->create(method, conn, offer);
}

bool SAuthFactoryMgr::prepareOffer(int method, rfb::SConnection* conn, rdr::OutStream& offerData)
{
  rfbsec::SAuthFactory* factory = getFactory(method);
  // Without a factory the result is false and offerData stays untouched.
  return factory && factory->prepareOffer(method, conn, offerData);
}

rfb::SSession* SAuthFactoryMgr::preAuthenticatedSession(const ConnectionFlags& flags)
{
  // Null also when pre-authentication is on but no provider has been set.
  if (isPreAuthenticated(flags) && sessionProvider)
    return sessionProvider->session();
  return nullptr;
}

bool SAuthFactoryMgr::passwordOptional()
{
  if (preAuthenticated)
    return true;
  for (int method : offers) {
    rfbsec::SAuthFactory* factory = getFactory(method);
    // One such method is enough, since the client may choose it. Ids without a factory are passed
    // over, as in listMethods.
    if (factory && factory->passwordOptional())
      return true;
  }
  return false;
}

bool SAuthFactoryMgr::usesVerifier(const UserPasswdVerifier* verifier)
{
  // No flags are given here, so both lists are searched: the verifier counts as used if either
  // kind of connection could reach it.
  for (const rfb::U16List* list : {&offers, &skipAuthOffers})
    for (int method : *list) {
      rfbsec::SAuthFactory* factory = getFactory(method);
      if (factory && factory->usesVerifier(verifier))
        return true;
    }
  return false;
}

}  // namespace rfbsec
