#include "libs/rfb/SSecType.h"

#include "libs/rfb/SecTypes.h"

namespace rfb {

SSecType::SSecType(int type_, SConnection* conn_) : SSecurity(type_, conn_) {}

bool SSecType::isEncrypted()
{
  return secTypeEncryptionBits(type) != 0;
}

int SSecType::keyBits()
{
  return secTypeEncryptionBits(type);
}

const char* SSecType::getName()
{
  return secTypeName(type);
}

const char* SSecType::getDescription()
{
  return secTypeDescription(type);
}

void SSecType::unserialize(rdr::InStream&) {}

void SSecType::serialize(rdr::OutStream&) {}

}  // namespace rfb
