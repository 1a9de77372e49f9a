#include "tests/lib1/loc/support/LocTest.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"

namespace loctest {

void Recorder::write(int level, const char* logName, const char* text)
{
  lines.push_back(LogLine{level, logName, text});
}

std::vector<std::string> Recorder::errors() const
{
  std::vector<std::string> result;
  for (const LogLine& l : lines) {
    if (l.logName == "Localize" && l.level == 0)
      result.push_back(l.text);
  }
  return result;
}

std::vector<std::string> Recorder::texts() const
{
  std::vector<std::string> result;
  for (const LogLine& l : lines) {
    if (l.logName == "Localize")
      result.push_back(l.text);
  }
  return result;
}

Recorder& recorder()
{
  static Recorder r;
  return r;
}

LogCapture::LogCapture(int level)
{
  recorder();
  std::string value = "Localize:loctest:" + std::to_string(level);
  plat::Configuration::global().setParam("Log", value.c_str(), 0);
  recorder().lines.clear();
}

LogCapture::~LogCapture()
{
  plat::Configuration::global().getParam("Log")->unset(0, true);
}

TempDir::TempDir()
{
  std::string tmpl = (std::filesystem::temp_directory_path() / "loctest.XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data()))
    std::abort();
  path = buf.data();
}

TempDir::~TempDir()
{
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string& path, const std::string& content)
{
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string inChild(const std::function<std::string()>& fn)
{
  int fds[2];
  if (pipe(fds) != 0)
    return "child failed: pipe";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0)
    return "child failed: fork";
  if (pid == 0) {
    close(fds[0]);
    std::string result = fn();
    size_t done = 0;
    while (done < result.size()) {
      ssize_t n = ::write(fds[1], result.data() + done, result.size() - done);
      if (n <= 0)
        _exit(2);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed: status " + std::to_string(status);
  return out;
}

std::string runProbe(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
  std::vector<std::string> argStore{LOC_PROBE};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<std::string> envStore(env);
  std::vector<char*> envp;
  for (std::string& e : envStore)
    envp.push_back(&e[0]);
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0)
    return "probe failed: pipe";
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0)
    return "probe failed: fork";
  if (pid == 0) {
    close(fds[0]);
    if (dup2(fds[1], 1) < 0)
      _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "probe failed: status " + std::to_string(status);
  return out;
}

void setEnv(const char* name, const char* value)
{
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

}  // namespace loctest
