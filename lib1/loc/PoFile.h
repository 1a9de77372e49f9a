// Translation files: a subset of the gettext PO format.
//
// One file per locale and directory, "<dir>/strings.<locale>.po", holding
// entries of a key (msgid) and its text (msgstr), each keyword line followed
// by any number of continuation strings, entries separated by empty lines,
// '#' lines being comments. No other keyword exists. A bad line is logged
// and passed over; a file that cannot be read at all is logged and skipped.

#ifndef LIB1_LOC_POFILE_H
#define LIB1_LOC_POFILE_H

namespace plat {
class DString;
}
namespace rdr {
class InStream;
}

namespace loc {

class Localize;

// Reads the file of locale in directory into the catalogue: true when it
// existed and was read to its end; a missing file is no error.
bool loadPoFile(const char* directory, const char* locale, Localize& catalogue);
// Reads lines until the end of in, storing the entries for locale.
void parsePoFile(rdr::InStream& in, const char* fileName, const char* locale, Localize& catalogue);
// Appends the bytes of the quoted string in text (escapes decoded) to out;
// a malformed string throws plat::Exception, leaving what was decoded
// before the fault appended.
void parseQuotedString(const char* text, plat::DString& out);

}  // namespace loc

#endif
