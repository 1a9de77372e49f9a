// What the owner of a server connection is told and asked: whether to
// accept an authenticated client, the client's messages, and the
// registries from which security objects are made.

#ifndef LIBS_RFB_SCONNCALLBACK_H
#define LIBS_RFB_SCONNCALLBACK_H

#include <cstdint>

#include "libs/rfb/ConnCallback.h"

class PixelFormat;
struct Point;
struct Rect;

namespace rfb {

class SConnection;
class SSecTypeFactoryMgr;
class SCipherFactoryMgr;
class SAuthFactoryMgr;

class SConnCallback : public ConnCallback {
public:
  ~SConnCallback() override {}
  // True accepts the authenticated client now; false leaves the connection
  // waiting for the owner's decision.
  virtual bool queryConnection(SConnection* conn);
  virtual void clientInit(SConnection* conn, bool shared);
  // Once, when a colour-mapped client first asks for an update.
  virtual void firstUpdateRequest(SConnection* conn);
  virtual void setPixelFormat(SConnection* conn, const PixelFormat& pf);
  virtual void setEncodings(SConnection* conn, int count, const int32_t* encodings);
  virtual void framebufferUpdateRequest(SConnection* conn, const Rect& r, bool incremental,
                                        bool secondFlag);
  virtual void keyEvent(SConnection* conn, unsigned key, bool down);
  virtual void pointerEvent(SConnection* conn, const Point& pos, int buttonMask, bool flag);
  virtual void cursorSupportChanged(SConnection* conn);
  // The registries; null for none.
  virtual SSecTypeFactoryMgr* getSSecTypeFactoryMgr(SConnection* conn);
  virtual SCipherFactoryMgr* getSCipherFactoryMgr(SConnection* conn);
  virtual SAuthFactoryMgr* getSAuthFactoryMgr(SConnection* conn);
  virtual bool rekeyAfterAuth(SConnection* conn);
};

}  // namespace rfb

#endif
