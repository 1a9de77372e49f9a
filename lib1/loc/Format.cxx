#include "lib1/loc/Format.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lib1/loc/Localize.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/Utf8.h"

namespace loc {

namespace {

bool isDigit(char c)
{
  return c >= '0' && c <= '9';
}

// A positive decimal number at *cursor, which must start with a digit; on
// success the cursor moves past it.
bool readPositive(const char** cursor, int* value)
{
  if (!isDigit(**cursor))
    return false;
  char* c = const_cast<char*>(*cursor);
  int v;
  if (!plat::strToInt(&v, &c, 10) || v <= 0)
    return false;
  *value = v;
  *cursor = c;
  return true;
}

const FormatArg* argAt(const FormatArg* first, int n)
{
  for (const FormatArg* a = first; a; a = a->next) {
    if (--n == 0)
      return a;
  }
  return nullptr;
}

// Writes one placeholder whose modifiers have been read; false when it does
// not fit its argument.
bool expand(std::string& out, char letter, const FormatArg* arg, bool sign, int precision)
{
  char num[16];
  switch (letter) {
    case 'S':
      if (arg->kind != FormatArg::Text || sign)
        return false;
      if (!arg->text)
        return true;
      if (precision) {
        std::unique_ptr<char[]> cut(plat::utf8Sanitise(arg->text, nullptr, precision));
        out += cut.get();
      } else {
        out += arg->text;
      }
      return true;
    case 'D':
      if (precision)
        return false;
      if (arg->kind == FormatArg::Signed) {
        std::snprintf(num, sizeof(num), sign ? "%+d" : "%d", arg->intValue);
      } else if (arg->kind == FormatArg::Unsigned && !sign) {
        std::snprintf(num, sizeof(num), "%u", arg->uintValue);
      } else {
        return false;
      }
      out += num;
      return true;
    case 'X':
      if (precision || sign || arg->kind != FormatArg::Unsigned)
        return false;
      std::snprintf(num, sizeof(num), "%x", arg->uintValue);
      out += num;
      return true;
    default:
      return false;
  }
}

}  // namespace

plat::String& format(plat::String& out, const char* text, const FormatArg* first)
{
  if (!text)
    text = "";
  int count = 0;
  for (const FormatArg* a = first; a; a = a->next)
    count++;

  std::string buf;
  buf.reserve(2 * std::strlen(text));
  bool failed = false;
  const char* p = text;
  while (*p) {
    const char* pct = std::strchr(p, '%');
    if (!pct) {
      buf += p;
      break;
    }
    buf.append(p, static_cast<size_t>(pct - p));
    p = pct;
    if (p[1] == '%') {
      buf += '%';
      p += 2;
      continue;
    }

    // Modifiers in any order, each at most once; the first character that
    // is none of them must be the conversion letter.
    const char* q = p + 1;
    bool sign = false;
    int precision = 0;
    int argNo = 0;
    bool valid = true;
    for (;;) {
      if (*q == '+' && !sign) {
        sign = true;
        q++;
      } else if (*q == '.' && !precision) {
        // ".0" or a '.' without a number ends the modifiers at the '.'.
        const char* c = q + 1;
        if (!readPositive(&c, &precision))
          break;
        q = c;
      } else if (isDigit(*q) && !argNo) {
        const char* c = q;
        int n;
        if (!readPositive(&c, &n) || *c != '$')
          break;
        if (n > count)
          valid = false;
        argNo = n;
        q = c + 1;
      } else {
        break;
      }
    }

    const FormatArg* arg = nullptr;
    if (valid) {
      if (argNo)
        arg = argAt(first, argNo);
      else if (count == 1)
        arg = first;
    }
    if (!arg || !expand(buf, *q, arg, sign, precision)) {
      // Shown, not expanded: the rest of the placeholder follows as text.
      buf += "%%";
      failed = true;
      p++;
      continue;
    }
    p = q + 1;
  }

  char* result = new char[buf.size() + 1];
  std::memcpy(result, buf.c_str(), buf.size() + 1);
  out.adopt(result);
  if (failed)
    Localize::log().error("Bad loc string for args - %s", text);
  return out;
}

}  // namespace loc
