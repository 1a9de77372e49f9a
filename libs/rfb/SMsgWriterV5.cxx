/*
 * Passes connection and stream on to the RFB 4 writer.
 */
#include "libs/rfb/SMsgWriterV5.h"

namespace rfb {

SMsgWriterV5::SMsgWriterV5(Connection* conn_, rdr::OutStream* underlying)
  : SMsgWriterV4(conn_, underlying)
{
}

SMsgWriterV5::~SMsgWriterV5() {}

}  // namespace rfb
