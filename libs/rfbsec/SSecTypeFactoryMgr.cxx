/*
 * Decides which security types a connection may use and makes them. getFactory applies policy and
 * flags, chosenOffers picks the list, and both listing and creation require the two to agree. The
 * questions about verifiers and optional passwords pass no flags, so they concern the
 * configuration and not one connection.
 */
#include "libs/rfbsec/SSecTypeFactoryMgr.h"

#include "lib1/plat/Exception.h"
#include "libs/rfb/SecTypes.h"
#include "libs/rfbsec/SSecTypeFactory.h"
#include "libs/rfbsec/detail/FactoryMap.h"

namespace rfbsec {

SSecTypeFactoryMgr::SSecTypeFactoryMgr() : allow256(false), handoverOnly(false) {}

SSecTypeFactoryMgr::~SSecTypeFactoryMgr() {}

void SSecTypeFactoryMgr::add(int type, rfbsec::SSecTypeFactory* factory)
{
  detail::setFactory(factories, type, factory);
}

void SSecTypeFactoryMgr::removeFactory(const rfbsec::SSecTypeFactory* factory)
{
  detail::eraseFactory(factories, factory);
}

SSecTypeFactory* SSecTypeFactoryMgr::getFactory(int type, const ConnectionFlags& flags) const
{
  rfbsec::SSecTypeFactory* factory = detail::findFactory(factories, type);
  if (!factory)
    return nullptr;
  // A type that stops encrypting after authentication has strength 0, so
  // the size limit never hides it.
  int bits = rfb::secTypeEncryptionBits(type);
  // With allow256 off, a type of 128 bits passes and one of 256 does not.
  if (!allow256 && bits > 128)
    return nullptr;
  if (handoverOnly && !rfb::secTypeHandOverCapable(type))
    return nullptr;
  // No security type rests on a pre-shared key.
  if (hasFlag(flags, "requiresPsk"))
    return nullptr;
  // Strength 0 includes a type that encrypts only until authentication is over, so such a type is
  // refused when encryption is required.
  if (hasFlag(flags, "requiresEncryption") && bits == 0)
    return nullptr;
  return factory;
}

const rfb::U16List& SSecTypeFactoryMgr::chosenOffers(const ConnectionFlags& flags) const
{
  // One list replaces the other and is not added to it: with skipAuth set, a type found only in
  // offers can be neither listed nor made.
  return hasFlag(flags, "skipAuth") ? skipAuthOffers : offers;
}

void SSecTypeFactoryMgr::listSecTypes(rfb::U16List& out, const ConnectionFlags& flags)
{
  // An entry that the offer list repeats is offered once.
  for (int type : chosenOffers(flags))
    if (getFactory(type, flags) && !out.contains(type))
      out.push_back(type);
}

rfb::SSecType* SSecTypeFactoryMgr::create(int type, rfb::SConnection* conn)
{
  return create(type, conn, connectionFlagsOf(conn));
}

rfb::SSecType* SSecTypeFactoryMgr::create(int type, rfb::SConnection* conn,
                                          const ConnectionFlags& flags)
{
  rfbsec::SSecTypeFactory* factory = getFactory(type, flags);
  // A type that passes the filter but is missing from the chosen list is refused with the same
  // text as an unknown one.
  if (!factory || !chosenOffers(flags).contains(type))
    throw plat::Exception(1, "Security type %d not supported", type);
  return factory->create(type, conn);
}

bool SSecTypeFactoryMgr::passwordOptional()
{
  // Without flags only allow256 and handoverOnly can hide a registered type. The types in
  // skipAuthOffers do not count here.
  ConnectionFlags none;
  for (int type : offers) {
    rfbsec::SSecTypeFactory* factory = getFactory(type, none);
    if (factory && factory->passwordOptional())
      return true;
  }
  return false;
}

bool SSecTypeFactoryMgr::usesVerifier(const UserPasswdVerifier* verifier)
{
  ConnectionFlags none;
  // Both lists are searched, because a verifier reached only through skipAuthOffers is in use as
  // well.
  for (const rfb::U16List* list : {&offers, &skipAuthOffers})
    for (int type : *list) {
      rfbsec::SSecTypeFactory* factory = getFactory(type, none);
      if (factory && factory->usesVerifier(verifier))
        return true;
    }
  return false;
}

}  // namespace rfbsec
