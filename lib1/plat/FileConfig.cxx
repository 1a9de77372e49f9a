/*
 * Turns parameter sets and name-to-value maps into lines of text and back. Reading goes through
 * readLine, which unescapes a whole line before splitting it, and nextLine turns the end of the
 * stream into the end of a loop. Whole-file writers fill a TransactedFile through a stream, flush
 * the stream and only then commit. setKey, removeKey and saveChanged edit a file by loading it
 * into a map, changing the map and writing it all back, so the lines come out in the map's order.
 */
#include "lib1/plat/FileConfig.h"

#include <cctype>
#include <cerrno>

#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/ParameterWalker.h"
#include "lib1/plat/TransactedFile.h"
#include "lib1/rdr/Exception.h"
#include "lib1/rdr/FileInStream.h"
#include "lib1/rdr/FileOutStream.h"
#include "lib1/rdr/MemOutStream.h"

namespace plat {

namespace {

LogWriter vlog("FileConfig");

bool isSpace(char c)
{
  // The cast matters because isspace is undefined for negative arguments other than EOF, and a
  // plain char above 0x7f can be negative.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isMissingFile(const SystemException& e)
{
  return e.error == ENOENT;
}

void setValue(String& slot, const char* value)
{
  if (strCompare(slot.get(), value) != 0)
    slot = value;
}

// FileConfig::readLine (its value, null for a line without '=', in *value);
// false at the end of the stream or of the message, where a parameter file
// simply stops.
bool nextLine(rdr::InStream& in, DString& line, const char** value)
{
  // Just the two end-of-input exceptions are swallowed; a bad escape passes through to the caller.
  try {
    *value = FileConfig::readLine(in, line);
    return true;
  } catch (rdr::EndOfStream&) {
  } catch (rdr::EndOfMsg&) {
  }
  return false;
}

}  // namespace

void FileConfig::writeEscaped(rdr::OutStream& out, const char* text)
{
  if (!text)
    return;
  // run marks the first byte not yet written. For "a", a line feed and "b", the loop writes "a"
  // and then the escape, and the call after the loop writes "b".
  const char* run = text;
  const char* p = text;
  for (; *p; p++) {
    const char* esc = nullptr;
    switch (*p) {
    case '\n':
      esc = "\\n";
      break;
    case '\r':
      esc = "\\r";
      break;
    case '\\':
      esc = "\\\\";
      break;
    default:
      continue;
    }
    out.writeBytes(run, static_cast<int>(p - run));
    out.writeBytes(esc, 2);
    run = p + 1;
  }
  out.writeBytes(run, static_cast<int>(p - run));
}

void FileConfig::writeLine(rdr::OutStream& out, const char* name, const char* value)
{
  out.writeBytes(name, strLen(name));
  if (value) {
    out.writeU8('=');
    writeEscaped(out, value);
  }
  out.writeU8('\n');
}

void FileConfig::unescapeLine(char* line)
{
  const char* src = line;
  while (*src && isSpace(*src))
    src++;
  // Decoding can share the buffer because dst cannot overtake src: an escape reads two bytes and
  // stores one.
  char* dst = line;
  // Just after the last byte that trimming must keep; bytes made by an
  // escape are kept even when they are white space.
  char* keepEnd = line;
  // In "k=v" followed by two spaces, the spaces move dst but not keepEnd and are cut off; a line
  // feed decoded from an escape in the same place moves both and survives.
  while (*src) {
    if (*src == '\\') {
      // A backslash at the very end gives a zero code, which falls into the default case and
      // throws, so src cannot step past the terminator.
      char code = src[1];
      switch (code) {
      case '\\':
        *dst++ = '\\';
        break;
      case 'n':
        *dst++ = '\n';
        break;
      case 'r':
        *dst++ = '\r';
        break;
      default:
        throw ExceptionFmt("bad escape code 0x%02x",
                           static_cast<unsigned>(static_cast<int>(static_cast<signed char>(code))));
      }
      src += 2;
      keepEnd = dst;
    } else {
      char c = *src++;
      *dst++ = c;
      if (!isSpace(c))
        keepEnd = dst;
    }
  }
  *keepEnd = '\0';
}

const char* FileConfig::readLine(rdr::InStream& in, DString& line)
{
  in.readLineString(&line, 0);
  unescapeLine(line.data);
  char* cursor = line.data;
  strSplit(&cursor, '=');
  return cursor;
}

void FileConfig::readParams(rdr::InStream& in, Configuration& set, int priority)
{
  DString line;
  const char* value;
  while (nextLine(in, line, &value))
    set.setParam(line.get(), value, priority);
}

void FileConfig::readFile(Configuration& set, const char* path, int priority)
{
  vlog.info("Reading %s Configuration from %s", set.name, path);
  rdr::FileInStream in(path, true);
  readParams(in, set, priority);
}

void FileConfig::writeParams(rdr::OutStream& out, const Configuration& set)
{
  ParameterWalker walker(&set, true);
  for (ConfigParameter* p = walker.current(); p; p = walker.next()) {
    if (p->name[0] == '_')
      continue;
    String text;
    text.adopt(p->getActiveText());
    writeLine(out, p->name, text.get());
  }
}

void FileConfig::saveFile(const Configuration& set, const char* path)
{
  vlog.info("Attempting to save %s Configuration to %s", set.name, path);
  TransactedFile file(path, true, false);
  {
    // The inner block ends the stream's life before the commit deals with the file it writes to.
    rdr::FileOutStream out(file.file, false);
    writeParams(out, set);
    // Explicitly, so that a failed write is reported: the stream's
    // destructor would swallow it and the commit would then install a
    // truncated file.
    out.flush();
  }
  file.commit();
}

void FileConfig::readMap(const char* path, Map& map, const AliasMap* aliases)
{
  rdr::FileInStream in(path, true);
  DString line;
  const char* value;
  while (nextLine(in, line, &value)) {
    if (aliases) {
      // An alias line is handed to expand and skips setValue, so nothing is stored here under the
      // alias name itself.
      auto alias = aliases->find(String(line.get()));
      if (alias != aliases->end()) {
        alias->second->expand(line.get(), value, map);
        continue;
      }
    }
    setValue(map[String(line.get())], value);
  }
}

void FileConfig::writeMap(const char* path, const Map& map, bool makePrivate)
{
  TransactedFile file(path, true, makePrivate);
  {
    rdr::FileOutStream out(file.file, false);
    for (const auto& entry : map)
      writeLine(out, entry.first.get(), entry.second.get());
    // See saveFile.
    out.flush();
  }
  file.commit();
}

void FileConfig::setKey(const char* path, const char* name, const char* value, bool makePrivate)
{
  Map map;
  try {
    readMap(path, map, nullptr);
  } catch (SystemException& e) {
    // Only a missing file counts as an empty map. Other failures must leave before writeMap, which
    // would otherwise replace the existing entries with this single one.
    if (!isMissingFile(e))
      throw;
  }
  map[String(name)] = value;
  writeMap(path, map, makePrivate);
}

void FileConfig::removeKey(const char* path, const char* name, bool makePrivate)
{
  Map map;
  try {
    readMap(path, map, nullptr);
  } catch (SystemException& e) {
    if (isMissingFile(e))
      return;
    throw;
  }
  // The rewrite follows even when the name was not in the map.
  map.erase(String(name));
  writeMap(path, map, makePrivate);
}

void FileConfig::saveChanged(const Configuration& set, const char* path,
                             const Configuration& reference)
{
  Map map;
  try {
    // Aliases are resolved while loading, so the value of an alias line sits under its targets,
    // where a changed parameter below can override it.
    readMap(path, map, &set.aliases);
  } catch (SystemException& e) {
    if (!isMissingFile(e))
      throw;
  }
  bool changed = false;
  ParameterWalker walker(&set, true);
  for (ConfigParameter* p = walker.current(); p; p = walker.next()) {
    ConfigParameter* ref = reference.getParam(p->name);
    if (!ref)
      continue;
    String text, refText;
    text.adopt(p->getActiveText());
    refText.adopt(ref->getActiveText());
    // Equal texts leave the map alone, so an entry the file already had keeps its value. With "5"
    // in set and "3" in reference, the map gets "5".
    if (strCompare(text.get(), refText.get()) == 0)
      continue;
    map[String(p->name)] = text.get();
    changed = true;
  }
  if (changed)
    writeMap(path, map, false);
}

void FileConfig::writeFile(const char* name, const char* value, FILE* file)
{
  rdr::FileOutStream out(file, false);
  writeLine(out, name, value);
  out.flush();
}

void FileConfig::writeEscapedFile(const char* text, FILE* file)
{
  rdr::FileOutStream out(file, false);
  writeEscaped(out, text);
  out.flush();
}

void FileConfig::escape(char** copy, const char* text)
{
  rdr::MemOutStream out;
  writeEscaped(out, text);
  // takeBuf hands over the buffer, so the text outlives this local string.
  DString result;
  out.takeString(&result);
  *copy = result.takeBuf();
}

}  // namespace plat
