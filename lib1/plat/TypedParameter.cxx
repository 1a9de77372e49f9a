/*
 * Keeps a parameter's values in a map ordered by priority, where the lowest number present is the
 * active one. setValue and unset change the map first, then log, then tell the callbacks, so a
 * callback reads the new state. What depends on the type goes through ValueTraits, which leaves
 * the template bodies the same for all four types. The default at 100 keeps the map from being
 * empty, and the getters rely on that.
 */
#include "lib1/plat/TypedParameter.h"

#include <memory>

#include "lib1/plat/Hex.h"
#include "lib1/plat/LogWriter.h"

namespace plat {

namespace {

// What differs between the value types: the type word of the log lines,
// equality, copying into the map, and the text forms.
template <class T>
struct ValueTraits;

template <>
struct ValueTraits<bool> {
  static const char* word() { return "Bool"; }
  static bool equal(bool a, bool b) { return a == b; }
  static void store(std::map<int, bool>& m, int priority, bool v) { m[priority] = v; }
  static char* text(bool v) { return strDup(v ? "1" : "0"); }
  static const char* logText(bool v, char (&)[16]) { return v ? "1" : "0"; }
};

template <>
struct ValueTraits<int> {
  static const char* word() { return "Int"; }
  static bool equal(int a, int b) { return a == b; }
  static void store(std::map<int, int>& m, int priority, int v) { m[priority] = v; }
  static char* text(int v)
  {
    // The longest 32-bit value, -2147483648, takes 11 characters and a NUL, so 16 bytes suffice.
    char buf[16] = "";
    return strDup(strAppendf(buf, "%d", v));
  }
  static const char* logText(int v, char (&buf)[16])
  {
    buf[0] = 0;
    return strAppendf(buf, "%d", v);
  }
};

template <>
struct ValueTraits<String> {
  static const char* word() { return "String"; }
  static bool equal(const String& a, const String& b) { return a == b; }
  static void store(std::map<int, String>& m, int priority, const String& v) { m[priority] = v; }
  static char* text(const String& v) { return strDup(v.get() ? v.get() : ""); }
  // Points into the value itself, without a copy, so the result must be used before that value
  // changes or goes away.
  static const char* logText(const String& v, char (&)[16]) { return v.get() ? v.get() : ""; }
};

using Bytes = MBuf<unsigned char>;

template <>
struct ValueTraits<Bytes> {
  static const char* word() { return "Binary"; }
  static bool equal(const Bytes& a, const Bytes& b)
  {
    // The lengths must match first, as the comparison reads a.length bytes from both buffers; only
    // the contents are compared in constant time.
    return a.length == b.length && memEqualConstTime(a.data, b.data, a.length);
  }
  static void store(std::map<int, Bytes>& m, int priority, const Bytes& v)
  {
    // A buffer already at this priority is refilled in place; a missing one is built with its
    // constructor argument, which operator[] could not pass.
    auto it = m.find(priority);
    if (it == m.end())
      it = m.emplace(priority, false).first;
    it->second.assign(v);
  }
  static char* text(const Bytes& v)
  {
    return binToHex(v.length, reinterpret_cast<const char*>(v.data));
  }
  // Binary values may be keys or other secrets: the change log never shows
  // them, as the listing of a set does not.
  static const char* logText(const Bytes&, char (&)[16]) { return "<binary>"; }
};

}  // namespace

template <class T>
TypedParameter<T>::TypedParameter(const char* name_, const char* description_,
                                  const char* descKey_, bool advanced_, Configuration* set,
                                  const T& defaultValue)
    : ConfigParameter(name_, description_, descKey_, advanced_, set)
{
  // Every later begin() on the map depends on this entry.
  ValueTraits<T>::store(values, 100, defaultValue);
}

template <class T>
TypedParameter<T>::TypedParameter(const TypedParameter& other, Configuration* set)
    : ConfigParameter(other, set)
{
  for (const auto& v : other.values)
    ValueTraits<T>::store(values, v.first, v.second);
}

template <class T>
TypedParameter<T>::~TypedParameter()
{
}

template <class T>
bool TypedParameter<T>::setValue(const T& value, int priority)
{
  auto it = values.find(priority);
  // Setting an equal value again causes neither a log line nor a callback, but the same value at
  // another priority counts as a change.
  if (it != values.end() && ValueTraits<T>::equal(it->second, value))
    return true;
  ValueTraits<T>::store(values, priority, value);

  char buf[16];
  log().debug("set %s(%s) to %s, priority %d", name, ValueTraits<T>::word(),
              ValueTraits<T>::logText(value, buf), priority);
  notifyCallbacks(priority);
  return true;
}

template <class T>
void TypedParameter<T>::unset(int priority, bool notify)
{
  // The default cannot be removed, so activeValue and getPriority still find an entry after the
  // erase below.
  if (priority == 100)
    return;
  auto it = values.find(priority);
  if (it == values.end())
    return;
  values.erase(it);

  // The active text of an enumeration is its name, so ask the subclass;
  // binary values stay out of the log as in setValue.
  char buf[16];
  // Owns the array from getActiveText until the log line has been written, since nowText only
  // points into it.
  std::unique_ptr<char[]> now;
  // Read after the erase, so this is the successor: with values at 10 and 100, unsetting 10
  // reports the default and priority 100. Unsetting an inactive priority reports the unchanged
  // active value.
  const char* nowText = ValueTraits<T>::logText(activeValue(), buf);
  if (!isBinary()) {
    now.reset(getActiveText());
    nowText = now.get();
  }
  log().debug("unset %s(%s) priority %d, now %s, priority %d", name, ValueTraits<T>::word(),
              priority, nowText, getPriority());
  if (notify)
    notifyCallbacks(priority);
}

template <class T>
char* TypedParameter<T>::getActiveText() const
{
  return ValueTraits<T>::text(activeValue());
}

template <class T>
int TypedParameter<T>::getPriority() const
{
  return values.begin()->first;
}

template <class T>
std::map<int, String> TypedParameter<T>::getValues() const
{
  std::map<int, String> result;
  // text makes a new array for each value, and the String in the result takes it over.
  for (const auto& v : values)
    result[v.first].adopt(ValueTraits<T>::text(v.second));
  return result;
}

// The member bodies and ValueTraits are visible only here, so a further value type needs its own
// specialisation above and an instantiation in this list.
template class TypedParameter<bool>;
template class TypedParameter<int>;
template class TypedParameter<String>;
template class TypedParameter<MBuf<unsigned char> >;

}  // namespace plat
