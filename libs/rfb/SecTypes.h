// The RFB security types: names, key strengths, the families that a
// configuration can name at once, and the parsing of such a configuration.
//
// Unknown numbers are answered with a text in a buffer that the function
// owns and that the next unknown lookup overwrites: use the result at once.

#ifndef LIBS_RFB_SECTYPES_H
#define LIBS_RFB_SECTYPES_H

namespace rfb {

class U16List;

// The name of the first table row with that number, else
// "[unknown secType %d]".
const char* secTypeName(int type);
// The number whose name equals name ignoring ASCII case; 0 when none does.
int secTypeNum(const char* name);
// The 0-terminated member list of the family of that name (ASCII case
// ignored), or null.
const int* secTypeFamily(const char* name);
int secTypeKeyBits(int type);
// The key bits of the forms that keep encrypting after authentication, else 0.
int secTypeEncryptionBits(int type);
// The translated description by encryption strength.
const char* secTypeDescription(int type);
// The translated description of a key strength in bits (256, 128, else
// no encryption); security types and cipher suites share it.
const char* keyBitsDescription(int bits);
// Whether a connection negotiated with this type can be handed to another
// process: the "r" and "ne" forms.
bool secTypeHandOverCapable(int type);
// Appends the types named by a comma-separated configuration text: type
// names, family names, and family names with ":<bits>" (exact) or
// ":<bits>+" (at least). Unknown tokens are skipped; out is not cleared.
void parseSecTypes(const char* text, U16List& out);

}  // namespace rfb

#endif
