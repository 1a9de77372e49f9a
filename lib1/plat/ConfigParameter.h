// Named, typed configuration values kept per priority.
//
// A parameter keeps one value per priority: 0 for policy, 50 for preferences
// (parameter files, the command line) and 100 for the default, which is
// always present. The value stored at the lowest priority number is active.
// Every parameter registers itself in a parameter set when it is built (the
// process-wide set "Global" unless another is given) and is found there by
// name, without regard to case. A name that begins with "_" hides the
// parameter from listings and written files; it can still be set by name.

#ifndef LIB1_PLAT_CONFIGPARAMETER_H
#define LIB1_PLAT_CONFIGPARAMETER_H

#include <map>
#include <vector>

#include "lib1/plat/String.h"

namespace plat {

class Configuration;
class LogWriter;
class ParameterChangedCallback;

// Marks the help text argument of a parameter constructor as a translation
// key rather than the literal text.
struct DescKey {
  explicit DescKey(const char* k) : key(k) {}
  const char* key;
};

class ConfigParameter {
public:
  virtual ~ConfigParameter();
  ConfigParameter(const ConfigParameter&) = delete;
  ConfigParameter& operator=(const ConfigParameter&) = delete;

  // Stores the value that text describes at the priority; false when the
  // text is refused, which leaves every stored value as it was.
  virtual bool setFromString(const char* text, int priority) = 0;
  // Removes the value stored at the priority (never the default at 100);
  // the callbacks are told only when notify is true.
  virtual void unset(int priority, bool notify) = 0;
  virtual bool setFromInt(int value, int priority);
  // The active value as text, new[]-allocated for the caller.
  virtual char* getActiveText() const = 0;
  virtual int getInt() const;
  virtual int getPriority() const = 0;
  // The text of every stored value, ascending by priority.
  virtual std::map<int, String> getValues() const = 0;
  virtual bool isBool() const;
  virtual bool isInt() const;
  virtual bool isString() const;
  virtual bool isEnum() const;
  virtual bool isBinary() const;
  // A heap copy holding every stored value, registered in set (which then
  // owns it), without the callbacks.
  virtual ConfigParameter* clone(Configuration* set) const = 0;

  // The help text, borrowed.
  const char* getDescription() const;
  // Observers are told in the order they were added; a callback added twice
  // is told twice. They are not owned.
  void addCallback(ParameterChangedCallback* cb);
  // Makes this parameter hold the values of other, telling the callbacks of
  // every change.
  void assign(const ConfigParameter& other);
  // Back to the default, silently.
  void resetToDefault();
  bool isSetByPolicy() const;
  // Tells the callbacks (priority 100) when the default is the active value.
  void notifyIfDefault();

  ConfigParameter* next;
  const char* name;
  const char* description;
  const char* descKey;
  bool advanced;
  // name, description and descKey (and an enumeration's names) are heap
  // copies freed with the parameter.
  bool ownsStrings;
  std::vector<ParameterChangedCallback*> callbacks;

protected:
  // A null set means "Global".
  ConfigParameter(const char* name, const char* description, const char* descKey,
                  bool advanced, Configuration* set);
  // Copies the texts (duplicating them when owned) but not the callbacks;
  // set must not be null.
  ConfigParameter(const ConfigParameter& other, Configuration* set);

  void notifyCallbacks(int priority);

  // The log writer "ConfigParameter", shared by every parameter class.
  static LogWriter& log();
};

}  // namespace plat

#endif
