/*
 * Copies a stream's bytes out one buffered run at a time, moving the read pointer to the buffer's
 * end so that the next check must fetch more.
 */
#include "tests/libs/svr/support/StreamBytes.h"

#include "lib1/rdr/InStream.h"

namespace svrtest {

Bytes restOf(rdr::InStream* in)
{
  Bytes body;
  while (!in->atEnd()) {
    if (in->getPtr() == in->getEnd())
      in->check(true, 1);
    body.insert(body.end(), in->getPtr(), in->getEnd());
    in->setPtr(in->getEnd());
  }
  return body;
}

Bytes drain(rdr::InStream* in)
{
  Bytes out;
  while (in->check(false, 1)) {
    out.insert(out.end(), in->getPtr(), in->getEnd());
    in->setPtr(in->getEnd());
    in->checkpoint();
  }
  return out;
}

}  // namespace svrtest
