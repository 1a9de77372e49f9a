#include "rido/RootCoprocessReaders.h"

namespace {

svr::UpcReaderList upcReadersOf(io::MsgIpc* channel, int uid)
{
  svr::UpcReaderList readers;
  svr::registerUpcReaders(channel, uid, readers);
  return readers;
}

svr::UpcReaderList uacReadersOf(io::MsgIpc* channel, int uid)
{
  svr::UpcReaderList readers;
  svr::registerUacPamReader(channel, uid, readers);
  return readers;
}

}  // namespace

RootCoprocessReaders::RootCoprocessReaders(io::MsgIpc* channel, int uid)
  : upcReaders(upcReadersOf(channel, uid)),
    printing(channel, uid),
    gss(channel),
    uacReaders(uacReadersOf(channel, uid))
{
}

RootCoprocessReaders::~RootCoprocessReaders() {}
