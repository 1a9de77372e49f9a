// Setting the parameters of a set from a program's command line, and the
// usage text that lists them.
//
// Accepted forms, tried in this order for each argument:
//   -name=value, --name=value, name=value   the value, at priority 50
//   -name, --name                           no value: a boolean becomes true
//   -name value                             when the forms above were
//                                           refused; consumes two arguments
// A help switch ("-help", "--help", "-h" or "/?", in any case) ends the
// parsing and runs the help callback; so does any argument that is not
// accepted, which parseArgsOrThrow then reports.

#ifndef LIB1_PLAT_COMMANDLINE_H
#define LIB1_PLAT_COMMANDLINE_H

#include <cstdio>

#include "lib1/plat/Exception.h"

namespace plat {

class Configuration;

class CommandLine {
public:
  // mode: 0 basic listing, 1 full listing ("all" after the help switch), 2
  // XML form ("xml" after it).
  typedef void (*HelpCallback)(int mode, Configuration* set);

  // Type name "BadCmdLineArg".
  class BadArgument : public Exception {
  public:
    explicit BadArgument(const char* text);
  };

  static bool isHelpArg(const char* arg);
  static bool setFromArg(Configuration& set, const char* arg, int priority);
  // Handles the argument under the cursor at priority 50; a two-argument
  // form leaves the cursor on its value (the caller moves past the option).
  static bool processArg(Configuration& set, char**& cursor);
  // Consumes options while they are accepted and leaves the cursor on the
  // first argument not consumed, or on the terminating null. Never throws
  // for a bad argument (a parameter's own exceptions pass through).
  static void parseArgs(Configuration& set, char**& cursor, HelpCallback help);
  // parseArgs, then throws BadArgument when an argument is left.
  static void parseArgsOrThrow(Configuration& set, char** cursor, HelpCallback help);

  // The translated usage text.
  static const char* paramUsageText();
  // The listing of the set and its children: all includes advanced and
  // binary parameters; names are padded to nameWidth columns and entries
  // wrapped at width.
  static void printParams(const Configuration& set, bool all, bool showDefaults, FILE* out,
                          int width, int nameWidth);
  // The whole usage text on standard output.
  static void printUsage(const Configuration& set, bool all, bool showDefaults);
};

}  // namespace plat

#endif
