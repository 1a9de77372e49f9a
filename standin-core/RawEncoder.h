// The raw encoding (0) of the stand-in core: every pixel of a rectangle, row
// by row, in the client's pixel format. The image getter handed to it
// already yields that format.

#ifndef STANDIN_CORE_RAWENCODER_H
#define STANDIN_CORE_RAWENCODER_H

#include "libs/rfb/Encoder.h"

class RawEncoder : public rfb::Encoder {
public:
  enum { encodingRaw = 0 };

  RawEncoder(rfb::SMsgWriter* writer, int encoding);
  void encode(const Rect& r, rdr::OutStream* os, rfb::ImageGetter* ig, void* context) override;

  // Puts the raw encoding in the process-wide encoder registry.
  static void registerRaw();
};

#endif
