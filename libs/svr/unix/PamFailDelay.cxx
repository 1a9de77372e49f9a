#include "libs/svr/unix/PamFailDelay.h"

namespace svr {

namespace {

// The process is single-threaded; the root coprocess serves one message at
// a time.
PamFailDelay* currentDelay = nullptr;

}  // namespace

PamFailDelay::PamFailDelay() : previous(currentDelay), us(0)
{
  currentDelay = this;
}

PamFailDelay::~PamFailDelay()
{
  currentDelay = previous;
}

PamFailDelay* PamFailDelay::current()
{
  return currentDelay;
}

void PamFailDelay::hook(int status, unsigned usec, void*)
{
  // PAM calls the hook after every authentication, with its status; only
  // a failure waits.
  if (status != 0 && currentDelay && usec > currentDelay->us)
    currentDelay->us = usec;
}

}  // namespace svr
