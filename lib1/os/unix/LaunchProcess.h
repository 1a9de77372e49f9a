// Starting child programs with a chosen set of descriptors.
//
// A launch object is configured (arguments, redirections, callback, detach
// level), started once, then optionally waited for, detached or monitored,
// and destroyed. Between fork and exec the child only moves descriptors, runs
// the caller's callback and executes the program; everything it needs is
// prepared before the fork. A failure of the child before its exec comes
// back to the parent through a close-on-exec error pipe and is raised by
// start() as plat::SystemException.

#ifndef LIB1_OS_UNIX_LAUNCHPROCESS_H
#define LIB1_OS_UNIX_LAUNCHPROCESS_H

#include <sys/types.h>

#include <map>
#include <set>
#include <vector>

#include "lib1/os/unix/SignalHandler.h"
#include "lib1/plat/String.h"

namespace io {
class FdIo;
}

namespace os {

class LaunchProcess {
public:
  class ChildCallback {
  public:
    // Runs in the child after its descriptors are in place, just before the
    // exec. errFd points at the error pipe: a failure is reported with
    // childFailed, and an exception that leaves this function is reported
    // the same way.
    virtual void beforeExec(LaunchProcess* lp, int* errFd) = 0;
    virtual ~ChildCallback() {}
  };

  // Watches a detached child through SIGCHLD, which needs a descriptor
  // manager on the thread.
  class Monitor : public SignalHandler::Callback {
  public:
    class Callback {
    public:
      // The child has ended with the decoded status (exitCodeFromStatus).
      virtual void childEnded(Monitor* m, int status) = 0;
      virtual ~Callback() {}
    };

    Monitor(pid_t pid, const char* name, Callback* callback);
    // Waits for a child that has not been reaped yet.
    ~Monitor() override;
    void handleSignal(int signal) override;
    // Sends the signal to the child; a failure is logged and the child
    // handed to the reaper of detached children.
    void kill(int signal);

    pid_t pid;
    plat::String name;
    Callback* callback;
  };

  // detachLevel 0: the destructor waits for the child; 1: the destructor
  // detaches it; 2: detached (started through a double fork when set before
  // start).
  LaunchProcess(const std::vector<const char*>& args, int detachLevel);
  ~LaunchProcess();
  LaunchProcess(const LaunchProcess&) = delete;
  LaunchProcess& operator=(const LaunchProcess&) = delete;

  void setArgs(const std::vector<const char*>& args);

  // The child's descriptor childFd will be a copy of parentFd, which the
  // launch object closes once the child has started.
  void redirect(int childFd, int parentFd);
  // The child's descriptor `to` will be a copy of what its `from` gets.
  void redirectDup2(int from, int to);
  // A file opened for the child: read-only, or write-only, created with mode
  // 0600, appended to or truncated.
  void redirectFile(bool readOnly, int childFd, const char* path, bool append);
  // A close-on-exec pipe; direction 0 gives the parent the read end, 1 the
  // write end. With *childFd negative the child's end keeps its own number,
  // which is written back. Returns the parent's end, which the caller owns.
  int redirectPipe(int direction, int* childFd);
  // The same with a unix stream socket pair.
  int redirectSocketPair(int* childFd);
  // Standard output to the file, standard error a copy of it.
  void redirectOutputToFile(const char* path, bool append);
  // A socket pair whose child end is standard input and output.
  int redirectStdioSocket();

  // Starts the child; raises plat::SystemException when the fork fails or
  // the child reports a failure before its exec. Only once.
  void start();
  // redirectStdioSocket, start, and a transport over the parent's end.
  io::FdIo* startWithIo();
  // Prefixes the arguments with the elevation program and its window title
  // (null: "%s") and starts; returns true.
  bool elevate(const char* title);

  // True when the child has ended within timeoutMs (negative: no limit; 0:
  // only look), with its decoded status in *status (may be null).
  bool wait(int* status, int timeoutMs);
  // Hands the child to a new monitor (owned by the caller) and detaches it.
  Monitor* detachMonitored(Monitor::Callback* cb);
  // The level may only grow; at 2 a recorded child is given to the reaper of
  // detached children.
  void setDetachLevel(int dl_);

  // Reaps pid later, when SIGCHLD arrives; only on a thread with a
  // descriptor manager, elsewhere nobody reaps the child.
  static void addDetachedPid(pid_t pid);

  // For a child callback: writes an error record with err and what on the
  // error pipe errFd and ends the child with status 1. Async-signal-safe.
  [[noreturn]] static void childFailed(int errFd, int err, const char* what);

  // Owned copies, ending with a null entry; the first is the program, looked
  // up through PATH.
  std::vector<char*> argv;
  ChildCallback* callback;
  // When not -1, the child executes this descriptor of the program (which
  // the caller opened and checked) with argv instead of looking argv[0] up:
  // what runs is the file that was checked, whatever has happened at its
  // path since. Not owned; it must be close-on-exec.
  int execFd;
  // Child descriptor -> the parent descriptor it will copy.
  std::map<int, int> childDup;
  // The parent's ends of the pipes and socket pairs made for the child:
  // closed in the child, the caller's in the parent.
  std::set<int> parentEnds;
  // Whether the child gets back the soft descriptor limit that was in force
  // before the socket utilities lowered it (true at first). A callback
  // that gives the child limits of its own clears it.
  bool restoreFdLimit;
  // -1 when there is no child to wait for.
  pid_t pid;
  int dl;
  bool used;

private:
  int addChildEnd(int parentEnd, int childEnd, int* childFd);
  const char* name() const;
};

// fork through an intermediate child that starts a new session: true in the
// grandchild, false in the caller, which waits for the intermediate child.
bool forkDetached(int* errFd);
// waitpid on *pid (nothing when it is -1); a child that has ended is logged
// when it failed, and *pid becomes -1. True when a child was reaped.
bool waitForPid(pid_t* pid, int* rawStatus, bool noHang, const char* name);
void logChildExit(pid_t pid, const char* name, int rawStatus);

// A detached child running program with the arguments that follow it, up to
// a null.
void spawnDetached(const char* program, ...);
// The same with a pipe to its standard input; returns the write end.
int spawnDetachedWithInput(const char* program, ...);
// Runs the program and waits for it; the decoded status.
int runAndWait(const std::vector<const char*>& args);
int runAndWait(const char* program, ...);
// kill(); a failure raises plat::SystemExceptionFmt "kill(%ld,%s)".
void killPid(pid_t pid, int signal);

}  // namespace os

#endif
