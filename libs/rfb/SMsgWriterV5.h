// Server messages of RFB 5, which frames them as RFB 4 does.

#ifndef LIBS_RFB_SMSGWRITERV5_H
#define LIBS_RFB_SMSGWRITERV5_H

#include "libs/rfb/SMsgWriterV4.h"

namespace rfb {

class SMsgWriterV5 : public SMsgWriterV4 {
public:
  SMsgWriterV5(Connection* conn, rdr::OutStream* underlying);
  ~SMsgWriterV5() override;
};

}  // namespace rfb

#endif
