// A named set of configuration parameters, through which parameters are found
// and set by name.
//
// Names are matched without regard to case. Child sets are searched and
// walked after a set's own parameters; aliases give parameters second names.
// Parameters built by code register in the process-wide set "Global", which
// does not own them; copies of a set own the clones they hold.

#ifndef LIB1_PLAT_CONFIGURATION_H
#define LIB1_PLAT_CONFIGURATION_H

#include <cstdio>
#include <map>
#include <vector>

#include "lib1/plat/ParameterAlias.h"
#include "lib1/plat/String.h"

namespace plat {

class ConfigParameter;

class Configuration {
public:
  // Stores values found under alias names in an outside store of names and
  // values under the names of the aliases' targets (visitAliases).
  class AliasVisitor {
  public:
    virtual ~AliasVisitor() {}
    // value receives a new[] text that the caller frees.
    virtual bool get(const char* name, char** value) = 0;
    virtual void set(const char* name, const char* value) = 0;
    virtual void remove(const char* name) = 0;
  };

  // The key names the set's title in help listings and is not copied.
  explicit Configuration(const char* name, const char* descKey = nullptr);
  // A deep copy: every parameter of other and of its children is cloned into
  // the new set, which owns them; the copy has no children.
  Configuration(const Configuration& other);
  Configuration& operator=(const Configuration&) = delete;
  ~Configuration();

  // The process-wide set "Global", made on first use.
  static Configuration& global();

  // Forgets every parameter of the own list, deleting them when owned.
  void clearParams();
  // The newest parameter of the own list with the name, else the first match
  // in the children in order; null when none has it.
  ConfigParameter* getParam(const char* name) const;
  ConfigParameter* getParamOrThrow(const char* name) const;
  // Sets the parameter or alias of that name from text (null: a name without
  // a value). False when nothing has the name or the value is refused; a
  // parameter of the own list that refuses the value ends the search.
  bool setParam(const char* name, const char* value, int priority);
  bool setParamN(const char* name, int nameLength, const char* value, int priority);
  // Replaces an alias stored under a name equal without regard to case. The
  // alias is not owned.
  void addAlias(const char* aliasName, ParameterAlias* alias);
  // Adds (once) or removes the child set, which is not owned.
  void setChild(Configuration* child, bool add);

  // Own parameters take the values of the same-named own parameters of
  // other; with recursive, each child then does the same from other.
  void copyValuesFrom(const Configuration& other, bool recursive);
  // Own parameters take the active text, at its priority, of the same-named
  // own parameters of other.
  void copyValuesByName(const Configuration& other);
  // Sets in this set, at their active priority, the parameters of set (and
  // its children) whose active text differs from the same-named parameter
  // of reference; names that reference lacks are skipped.
  void setChanged(const Configuration& set, const Configuration& reference);
  // Logs every visible parameter with where its value comes from.
  void logValues() const;
  void visitAliases(AliasVisitor& visitor) const;

  // Every parameter of a (and its children) exists in b with the same
  // active text.
  static bool equals(const Configuration& a, const Configuration& b);
  // Lower active priority first, then by name without regard to case.
  static bool compareByPriority(const ConfigParameter* a, const ConfigParameter* b);

  // The command line and the usage text (defined with the command-line code).
  // The help callback's mode: 0 basic listing, 1 full listing ("all" after
  // the help switch), 2 XML form ("xml" after it).
  typedef void (*HelpCallback)(int mode, Configuration* set);

  static bool isHelpArg(const char* arg);
  bool setFromArg(const char* arg, int priority);
  // Handles the argument under the cursor at priority 50; a two-argument
  // form leaves the cursor on its value (the caller moves past the option).
  bool processArg(char**& cursor);
  // Consumes options while they are accepted and leaves the cursor on the
  // first argument not consumed, or on the terminating null. Never throws
  // for a bad argument (a parameter's own exceptions pass through).
  void parseArgs(char**& cursor, HelpCallback help);
  // parseArgs, then throws a plat::Exception of type name "BadCmdLineArg"
  // when an argument is left.
  void parseArgsOrThrow(char** cursor, HelpCallback help);
  // The translated usage text.
  static const char* paramUsageText();
  // The listing of the set and its children: all includes advanced and
  // binary parameters; names are padded to nameWidth columns and entries
  // wrapped at width.
  void printParams(bool all, bool showDefaults, FILE* out, int width, int nameWidth) const;
  // The whole usage text on standard output.
  void printUsage(bool all, bool showDefaults) const;

  char* name;
  const char* descKey;
  // Newest first, linked through ConfigParameter::next.
  ConfigParameter* params;
  std::vector<Configuration*> children;
  bool ownsParams;
  std::map<String, ParameterAlias*, ParameterAlias::NameLess> aliases;

private:
  ConfigParameter* findOwn(const char* name) const;
};

}  // namespace plat

#endif
