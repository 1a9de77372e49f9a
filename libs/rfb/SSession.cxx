/*
 * Starts without a name, frees the name array at destruction and serialises nothing by default.
 */
#include "libs/rfb/SSession.h"

namespace rfb {

SSession::SSession() : name(nullptr) {}

SSession::~SSession()
{
  delete[] name;
}

const char* SSession::getName()
{
  return name;
}

void SSession::unserialize(rdr::InStream&) {}

void SSession::serialize(rdr::OutStream&) {}

}  // namespace rfb
