/*
 * Sends a rectangle's pixels as they are, fetching each row from the image getter into one reused
 * buffer and copying it to the stream; registration ties the factory to encoding 0.
 */
#include "standin-core/RawEncoder.h"

#include <vector>

#include "lib1/rdr/OutStream.h"
#include "lib2/rfb/ImageGetter.h"
#include "lib2/rfb/Rect.h"
#include "libs/rfb/SConnection.h"
#include "libs/rfb/SMsgWriter.h"

namespace {

rfb::Encoder* createRaw(rfb::SMsgWriter* writer, int encoding)
{
  return new RawEncoder(writer, encoding);
}

}  // namespace

RawEncoder::RawEncoder(rfb::SMsgWriter* writer, int encoding) : rfb::Encoder(writer, encoding) {}

void RawEncoder::encode(const Rect& r, rdr::OutStream* os, rfb::ImageGetter* ig, void*)
{
  if (r.isEmpty())
    return;
  // Row by row keeps the buffer small whatever the rectangle's height.
  size_t rowBytes = static_cast<size_t>(r.width()) * (writer->getConn()->pf.bpp / 8);
  std::vector<unsigned char> row(rowBytes);
  for (int y = r.tl.y; y < r.br.y; y++) {
    // The rectangle is one row high, so 64 pixels at 32 bpp fill exactly 64 * 4 = 256 bytes.
    ig->getImage(row.data(), Rect(r.tl.x, y, r.br.x, y + 1));
    os->writeBytes(row.data(), static_cast<int>(rowBytes));
  }
}

void RawEncoder::registerRaw()
{
  rfb::Encoder::registerEncoder(encodingRaw, createRaw, true);
}
