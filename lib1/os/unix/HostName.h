// The machine's host names.

#ifndef LIB1_OS_UNIX_HOSTNAME_H
#define LIB1_OS_UNIX_HOSTNAME_H

namespace plat {
class DString;
}

namespace rdr {
class InStream;
}

namespace os {

// The host name up to its first '.', empty when the system cannot tell it.
// *buf receives the new[] text, which the caller frees; the result points
// into it.
const char* shortHostName(char** buf);

// *out (freed with delete[]) = PRETTY_HOSTNAME of "/etc/machine-info", or
// the short host name when the file has no non-empty one or cannot be read.
void prettyHostName(char** out);

// Reads the next line of shell-style assignments: `line` then holds the key
// and the result is the value, unquoted, both valid until the next read;
// null for a line without '='. A double-quoted value loses the backslash
// before $, `, ", ' and \; a single-quoted one is taken literally. The
// stream's end-of-data exception and rdr::StringTooLongException pass on.
const char* readShellVar(rdr::InStream& in, plat::DString* line);

}  // namespace os

#endif
