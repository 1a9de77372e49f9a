/*
 * Writes and reads a transport's flag set in its counted wire form, and supplies the failing
 * default for markReadable.
 */
#include "lib1/io/Io.h"

#include "lib1/plat/Exception.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"

namespace io {

void Io::markReadable()
{
  PLAT_ASSERT_MSG_AT(0, "lib1/io/Io", 12, "Io::markReadable() not implemented for this Io");
}

void Io::writeFlags(rdr::OutStream* out, const std::set<plat::String>& flags)
{
  // The count travels in one byte, where 256 would arrive as 0.
  PLAT_ASSERT_AT(flags.size() < 256, "lib1/io/Io", 23);
  out->writeU8(static_cast<uint8_t>(flags.size()));
  for (const plat::String& flag : flags)
    out->writeString8(flag.get());
}

void Io::readFlags(rdr::InStream* in, std::set<plat::String>& flags)
{
  int count = in->readU8();
  // An 8-bit length allows 255 bytes, which leaves one for the terminator.
  char buf[256];
  for (int i = 0; i < count; i++) {
    in->readString8Into(buf);
    flags.insert(plat::String(buf));
  }
}

}  // namespace io
