/*
 * Transfers the list as a U16 count followed by its items, and finds or removes items by value.
 */
#include "libs/rfb/U16List.h"

#include <algorithm>

#include "lib1/rdr/InStream.h"
#include "lib1/rdr/OutStream.h"

namespace rfb {

void U16List::read(rdr::InStream& in)
{
  clear();
  int n = in.readU16();
  for (int i = 0; i < n; i++)
    push_back(in.readU16());
}

void U16List::write(rdr::OutStream& out) const
{
  out.writeU16(static_cast<uint16_t>(size()));
  for (int v : *this)
    out.writeU16(static_cast<uint16_t>(v));
}

bool U16List::contains(int value) const
{
  return std::find(begin(), end(), value) != end();
}

void U16List::remove(int value)
{
  // std::remove only moves the kept items forward; erase then cuts off the leftover tail.
  erase(std::remove(begin(), end(), value), end());
}

}  // namespace rfb
