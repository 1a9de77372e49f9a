// Parameter files: the text form in which preferences and policy are stored.
//
// One parameter per line: its name, "=" and its value. A line ends at a line
// feed (a last line without one counts too) and carriage returns are
// dropped; white space is removed at both ends of a line, never around the
// "="; a line holds at most 262144 bytes. Values are written with three
// escapes (a backslash followed by n, r or a backslash); names are written
// unchanged. There is no comment syntax: a line whose name matches no
// parameter is simply ignored when a set is read.
//
// Every rewrite of a file goes through a TransactedFile, so a reader never
// sees a half-written file. No lock guards a file against two processes
// rewriting it at once.

#ifndef LIB1_PLAT_FILECONFIG_H
#define LIB1_PLAT_FILECONFIG_H

#include <cstdio>
#include <map>

#include "lib1/plat/ParameterAlias.h"
#include "lib1/plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace plat {

class Configuration;
class DString;

class FileConfig {
public:
  // Names to values, names compared without regard to case; a null value
  // stands for a line without "=".
  using Map = ParameterAlias::ValueMap;
  using AliasMap = std::map<String, ParameterAlias*, ParameterAlias::NameLess>;

  static void writeEscaped(rdr::OutStream& out, const char* text);
  // The name unchanged, then (unless value is null) "=" and the escaped
  // value, then a line feed.
  static void writeLine(rdr::OutStream& out, const char* name, const char* value);
  // In place: removes white space at both ends and decodes the escapes. A
  // bad escape throws "bad escape code 0x%02x".
  static void unescapeLine(char* line);
  // Reads one line into line, which then holds the name; the result points
  // at the value inside the same buffer, or is null when the line has no "=".
  static const char* readLine(rdr::InStream& in, DString& line);

  // Sets every line's parameter in set until the stream ends; names that
  // match nothing and refused values are passed over.
  static void readParams(rdr::InStream& in, Configuration& set, int priority);
  // A failure to open the file is a SystemException (ENOENT for a missing
  // file); a bad line stops the read after the lines before it were applied.
  static void readFile(Configuration& set, const char* path, int priority);
  // Every parameter of the set and its children whose name does not begin
  // with "_", with its active text.
  static void writeParams(rdr::OutStream& out, const Configuration& set);
  static void saveFile(const Configuration& set, const char* path);

  // Reads every line of the file into map; names that are aliases in
  // aliases (when given) store their value under the aliases' targets.
  static void readMap(const char* path, Map& map, const AliasMap* aliases);
  // Rewrites the file with one line per entry, in key order.
  static void writeMap(const char* path, const Map& map, bool makePrivate);
  // Stores one entry in the file, creating the file when it is missing.
  static void setKey(const char* path, const char* name, const char* value, bool makePrivate);
  // Removes one entry; a missing file is left missing.
  static void removeKey(const char* path, const char* name, bool makePrivate);
  // Records in the file every parameter of set (and its children) whose
  // active text differs from the same-named parameter of reference; the file
  // is rewritten only when something differed.
  static void saveChanged(const Configuration& set, const char* path,
                          const Configuration& reference);

  // One line written to an open stdio file, which stays open.
  static void writeFile(const char* name, const char* value, FILE* file);
  static void writeEscapedFile(const char* text, FILE* file);
  // The escaped text as a new[] string that the caller frees.
  static void escape(char** copy, const char* text);
};

}  // namespace plat

#endif
