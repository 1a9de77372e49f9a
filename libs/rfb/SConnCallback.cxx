/*
 * Gives the server callbacks declared here a default, so that an owner overrides just those it
 * needs. Left as they are, they accept an authenticated client at once, ignore its messages,
 * supply no registries and answer false to rekeyAfterAuth.
 */
#include "libs/rfb/SConnCallback.h"

namespace rfb {

bool SConnCallback::queryConnection(SConnection*)
{
  // True lets SConnection::queryConnection go on to authSuccess by itself.
  return true;
}

void SConnCallback::clientInit(SConnection*, bool) {}

void SConnCallback::firstUpdateRequest(SConnection*) {}

void SConnCallback::setPixelFormat(SConnection*, const PixelFormat&) {}

void SConnCallback::setEncodings(SConnection*, int, const int32_t*) {}

void SConnCallback::framebufferUpdateRequest(SConnection*, const Rect&, bool, bool) {}

void SConnCallback::keyEvent(SConnection*, unsigned, bool) {}

void SConnCallback::pointerEvent(SConnection*, const Point&, int, bool) {}

void SConnCallback::cursorSupportChanged(SConnection*) {}

SSecTypeFactoryMgr* SConnCallback::getSSecTypeFactoryMgr(SConnection*)
{
  return nullptr;
}

SCipherFactoryMgr* SConnCallback::getSCipherFactoryMgr(SConnection*)
{
  return nullptr;
}

SAuthFactoryMgr* SConnCallback::getSAuthFactoryMgr(SConnection*)
{
  return nullptr;
}

bool SConnCallback::rekeyAfterAuth(SConnection*)
{
  return false;
}

}  // namespace rfb
