#include "lib1/plat/Path.h"

#include <cstring>
#include <memory>

namespace plat {

namespace {

// The normal form of `path`, in a new array of the input's length plus 4
// bytes: pathDirName appends "/.." to it in place. Returns its length.
int normalise(std::unique_ptr<char[]>& out, const char* path)
{
  int len = strLen(path);
  out.reset(new char[len + 4]);
  char* buf = out.get();
  int root = (len > 0 && path[0] == '/') ? 1 : 0;
  int w = 0;
  if (root)
    buf[w++] = '/';

  int i = 0;
  while (i < len) {
    while (i < len && path[i] == '/')
      i++;
    int start = i;
    while (i < len && path[i] != '/')
      i++;
    int n = i - start;
    if (n == 0 || (n == 1 && path[start] == '.'))
      continue;
    if (n == 2 && path[start] == '.' && path[start + 1] == '.') {
      // ".." survives only at the start of a relative path: it cancels the
      // component before it unless that one is ".." itself.
      bool lastIsDotDot = w - root >= 2 && buf[w - 1] == '.' && buf[w - 2] == '.' &&
                          (w - 2 == root || buf[w - 3] == '/');
      if (w > root && !lastIsDotDot) {
        int p = w - 1;
        while (p >= root && buf[p] != '/')
          p--;
        w = p >= root ? p : root;
        continue;
      }
      if (root)
        continue;
    }
    if (w > root)
      buf[w++] = '/';
    std::memcpy(buf + w, path + start, n);
    w += n;
  }
  if (w == 0)
    buf[w++] = '.';
  buf[w] = '\0';
  return w;
}

// Where the last component of a normal form begins.
int lastComponent(const char* buf, int len)
{
  int rootEnd = buf[0] == '/' ? 1 : (len == 1 && buf[0] == '.') ? len : 0;
  for (int p = len - 1; p >= rootEnd; p--) {
    if (buf[p] == '/')
      return p + 1 < len ? p + 1 : 0;
  }
  return rootEnd < len ? rootEnd : 0;
}

bool endsWithDotDot(const char* buf, int len, int last)
{
  return len - last == 2 && buf[last] == '.' && buf[last + 1] == '.';
}

}  // namespace

bool pathIsAbsolute(const char* path)
{
  return path && path[0] == '/';
}

bool pathIsNotRoot(const char* path)
{
  return !path || std::strcmp(path, "/") != 0;
}

void pathNormalise(String& out, const char* path)
{
  std::unique_ptr<char[]> buf;
  normalise(buf, path);
  out.adopt(buf.release());
}

void pathDirName(String& out, const char* path)
{
  std::unique_ptr<char[]> holder;
  int len = normalise(holder, path);
  char* buf = holder.get();
  int last = lastComponent(buf, len);
  if (buf[0] != '/' && len == 1 && buf[0] == '.') {
    std::memcpy(buf, "..", 3);
  } else if (buf[0] != '/' && endsWithDotDot(buf, len, last)) {
    // A chain of ".." only grows; the normal form is never longer than the
    // input, so the 4 spare bytes hold the "/..".
    std::memcpy(buf + len, "/..", 4);
  } else {
    int rootEnd = buf[0] == '/' ? 1 : 0;
    int end = last;
    if (end > rootEnd && buf[end - 1] == '/')
      end--;
    if (end < rootEnd)
      end = rootEnd;
    if (end == 0)
      buf[end++] = '.';
    buf[end] = '\0';
  }
  out.adopt(holder.release());
}

void pathBaseName(String& out, const char* path, const char* suffix)
{
  std::unique_ptr<char[]> holder;
  int len = normalise(holder, path);
  char* buf = holder.get();
  int last = lastComponent(buf, len);
  if (buf[0] != '/' && endsWithDotDot(buf, len, last)) {
    std::memcpy(buf, ".", 2);
  } else {
    int n = len - last;
    std::memmove(buf, buf + last, n + 1);
    int suffixLen = strLen(suffix);
    if (suffix && !(n == 1 && buf[0] == '/') && n > suffixLen &&
        std::memcmp(buf + n - suffixLen, suffix, suffixLen) == 0)
      buf[n - suffixLen] = '\0';
  }
  out.adopt(holder.release());
}

}  // namespace plat
