// A program run by a test: with its standard input and output on pipes for a
// line protocol, or to completion with its output in a log file.

#ifndef TESTS_LIBS_SSO_SUPPORT_CHILDPROCESS_H
#define TESTS_LIBS_SSO_SUPPORT_CHILDPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace ssotest {

class ChildProcess {
public:
  ChildProcess() : pid(-1), toChild(-1), fromChild(-1) {}
  // Kills and reaps a child that is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path) with exactly the environment env; its standard
  // error goes to errLog (appended), or nowhere when that is empty. An
  // object whose child has been reaped may start another.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& errLog);
  // One line without its line feed; false at the end of the output.
  bool readLine(std::string& line);
  bool writeLine(const std::string& line);
  // The exit status, or 128 plus the signal.
  int wait();
  // Whether the child has ended, without waiting; then *status is as wait
  // gives it and the child is reaped.
  bool exited(int* status);
  void kill(int sig);

  // Runs a program to completion with its output appended to log.
  static int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& log);

  pid_t pid;

private:
  int toChild;
  int fromChild;
  std::string pending;
};

}  // namespace ssotest

#endif
