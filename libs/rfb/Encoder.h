// The base of the encoders that write framebuffer rectangles, and the
// process-wide registry from encoding number to the factory of its encoder.
// The encoders belong to the X server, which registers them; this library
// registers none, so the registry starts empty.
//
// The registry has no lock: registering and looking up must not run at the
// same time.

#ifndef LIBS_RFB_ENCODER_H
#define LIBS_RFB_ENCODER_H

#include <vector>

struct Rect;

namespace rdr {
class OutStream;
}

namespace rfb {

class ImageGetter;
class SMsgWriter;

class Encoder {
public:
  typedef Encoder* (*Factory)(SMsgWriter* writer, int encoding);

  Encoder(SMsgWriter* writer, int encoding);
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  virtual ~Encoder();

  // The whole rectangle through the writer's startRect and endRect; true.
  // An encoder that can stop short overrides it: it writes at most maxBytes
  // (0 = no limit), sets actual to what it sent and returns false when that
  // is not the whole rectangle.
  virtual bool writeRect(const Rect& r, ImageGetter* ig, void* context, int maxBytes,
                         Rect* actual);
  // The body of one rectangle of this encoding.
  virtual void encode(const Rect& r, rdr::OutStream* os, ImageGetter* ig, void* context) = 0;
  virtual bool isAvailable();

  // add stores the factory, replacing an earlier one; otherwise the entry is
  // removed.
  static void registerEncoder(int encoding, Factory factory, bool add);
  static bool supported(int encoding);
  // A new encoder owned by the caller; null when none is registered.
  static Encoder* createEncoder(int encoding, SMsgWriter* writer);
  // The registered numbers in ascending order, in one list that the next
  // call rebuilds.
  static const std::vector<int>& listEncodings();

  // Not owned.
  SMsgWriter* writer;
  int encoding;
};

}  // namespace rfb

#endif
