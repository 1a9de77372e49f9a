/*
 * Moves a session through a byte stream and answers questions about its rights and name. serialize
 * and unserialize must keep the same order: name, permission text, flag byte.
 */
#include "libs/svr/SSession.h"

#include <memory>

#include "lib1/loc/Localize.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"
#include "libs/svr/SvrMessages.h"

namespace svr {

namespace {

svrMessages svrTexts;

// A peer's name longer than this is refused, and a longer local one cut.
const int maxNameLength = 1024;

}  // namespace

SSession::SSession() : text(), carriedFlag(false), localFlag(false) {}

SSession::~SSession() {}

bool SSession::accessAllowed()
{
  return permissions.anyAllowed();
}

const char* SSession::getName()
{
  if (name && name[0])
    return name;
  return loc::translate("svr_anonymous_session", __FILE__, __LINE__, false);
}

void SSession::unserialize(rdr::InStream& in)
{
  // Read before the old name is released, so a failed read leaves that name in place.
  char* readName = in.readString(maxNameLength);
  delete[] name;
  name = readName;
  // The owner frees the text even when parse throws; by then the new name is already set.
  std::unique_ptr<char[]> rights(in.readString8());
  permissions.parse(rights.get());
  carriedFlag = in.readU8() != 0;
}

void SSession::serialize(rdr::OutStream& out)
{
  out.writeString(name, maxNameLength);
  out.writeString8(permissions.toString());
  out.writeU8(carriedFlag ? 1 : 0);
}

}  // namespace svr
