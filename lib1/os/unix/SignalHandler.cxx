/*
 * Carries signals out of signal context to ordinary callbacks through a non-blocking socket pair.
 * writeSignalByte puts the number in at one end; the manager's loop calls processRead when the
 * other end is readable, and that runs the matching entries of registrations. setHandler keeps
 * registrations and the installed signal actions in step. Around a fork, blockSignals fills a
 * SavedMask from registrations, and resetHandlers and restoreMask then work from that mask alone.
 */
#include "lib1/os/unix/SignalHandler.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib1/io/FdManager.h"
#include "lib1/io/unix/SocketUtil.h"
#include "lib1/plat/Exception.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/FdInStream.h"

namespace os {

namespace {

// [0] is read by the dispatcher, [1] written by the signal handler. Plain
// ints, constant-initialised, so the handler may read them at any time.
int sigSockets[2] = {-1, -1};

void writeSignalByte(int signal)
{
  // The interrupted code may be about to read errno, so it must find it unchanged afterwards.
  int savedErrno = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  // A byte that finds the socket full is lost; the callbacks of a signal
  // that is still pending run anyway.
  ssize_t ignored = write(sigSockets[1], &byte, 1);
  (void)ignored;
  errno = savedErrno;
}

void setAction(int signal, void (*handler)(int))
{
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: an interrupted call fails with EINTR, which the
  // descriptor streams repeat.
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

const char* const signalNames[] = {
    "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",    "SIGTRAP", "SIGABRT", "SIGBUS",  "SIGFPE",
    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",   "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT",
    "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",   "SIGTTIN", "SIGTTOU", "SIGURG",  "SIGXCPU",
    "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH",  "SIGIO",   "SIGPWR",  "SIGSYS"};
const int signalNameCount = sizeof(signalNames) / sizeof(signalNames[0]);

}  // namespace

SignalHandler& SignalHandler::instance()
{
  static SignalHandler handler;
  return handler;
}

SignalHandler::SignalHandler() : fdMgr(nullptr)
{
  PLAT_ASSERT(sigSockets[0]==-1 && sigSockets[1]==-1);
  createSocketPair(sigSockets);
  // A full socket must not make write wait inside the signal handler: the thread that would drain
  // it may be the one interrupted.
  setBlocking(sigSockets[1], false);
  setBlocking(sigSockets[0], false);
  fd = sigSockets[0];
}

SignalHandler::~SignalHandler() {}

void SignalHandler::setHandler(int signal, Callback* cb, bool add)
{
  if (add) {
    registrations.push_back(Registration{signal, cb});
    // A signal arriving before the manager is attached below is not lost: its byte waits in the
    // socket until the loop reads it.
    setAction(signal, writeSignalByte);
    if (!fdMgr) {
      fdMgr = io::FdManager::current();
      PLAT_ASSERT_MSG(fdMgr, "SignalHandler requires an FdManager");
      fdMgr->registerHandler(this, true);
      fdMgr->setInterest(this, true, false, false, false, false);
    }
    return;
  }

  auto same = [signal, cb](const Registration& r) {
    return r.signal == signal && r.callback == cb;
  };
  registrations.erase(std::remove_if(registrations.begin(), registrations.end(), same),
                      registrations.end());
  // When a callback makes this call, the rest of the current dispatch must not reach an entry that
  // was just removed and whose callback may be destroyed.
  dispatchList.erase(std::remove_if(dispatchList.begin(), dispatchList.end(), same),
                     dispatchList.end());
  bool stillWanted = std::any_of(registrations.begin(), registrations.end(),
                                 [signal](const Registration& r) { return r.signal == signal; });
  if (!stillWanted)
    setAction(signal, SIG_DFL);
}

void SignalHandler::processRead()
{
  rdr::FdInStream in(sigSockets[0], -1, -1, false, true);
  try {
    for (;;) {
      int s = in.readU8();
      dispatchList = registrations;
      while (!dispatchList.empty()) {
        // Copied and popped before the call, because the callback may change dispatchList through
        // setHandler. With A and then B registered, B runs first.
        Registration r = dispatchList.back();
        dispatchList.pop_back();
        if (r.signal == s)
          r.callback->handleSignal(s);
      }
    }
  } catch (rdr::BlockException&) {
    // Every pending byte has been dispatched.
  }
}

void SignalHandler::blockSignals(SavedMask* m)
{
  for (const Registration& r : registrations) {
    // The highest number bounds the loop in resetHandlers: with signals 15 and 17 registered it
    // tests 1 to 17.
    if (r.signal > m->maxSignal)
      m->maxSignal = r.signal;
    sigaddset(&m->signals, r.signal);
  }
  sigprocmask(SIG_BLOCK, &m->signals, &m->oldMask);
  m->blocked = true;
}

void SignalHandler::resetHandlers(SavedMask* m)
{
  for (int s = 1; s <= m->maxSignal; s++) {
    if (sigismember(&m->signals, s) == 1)
      setAction(s, SIG_DFL);
  }
}

void SignalHandler::restoreMask(SavedMask* m)
{
  if (m->blocked) {
    sigprocmask(SIG_SETMASK, &m->oldMask, nullptr);
    m->blocked = false;
  }
}

const char* SignalHandler::signalName(int signal)
{
  if (signal < 1 || signal > signalNameCount)
    return nullptr;
  return signalNames[signal - 1];
}

void SignalHandler::fdManagerGone()
{
  // The next registration attaches to whichever manager is current then.
  fdMgr = nullptr;
}

}  // namespace os
