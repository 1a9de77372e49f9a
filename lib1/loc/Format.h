// Expansion of catalogue texts with typed arguments.
//
// A catalogue text has its own placeholder syntax, independent of printf:
// "%%" is one '%'; any other '%' opens a placeholder of modifiers ('+' for a
// sign, ".P" for a precision, "N$" for argument N counted from 1), in any
// order and each at most once, and one conversion letter:
//   S  text argument; with ".P" cut to at most P bytes on a character
//      boundary, invalid sequences replaced
//   D  signed ("%d", "+" allowed) or unsigned ("%u") argument
//   X  unsigned argument in lower-case hexadecimal
// A placeholder that does not fit the arguments is written out with its '%'
// doubled and the call is logged, so a bad translation shows instead of
// crashing or printing garbage.

#ifndef LIB1_LOC_FORMAT_H
#define LIB1_LOC_FORMAT_H

#include "lib1/plat/String.h"

namespace loc {

// One argument of a linked list that the caller builds in argument order,
// normally on its own stack; format only reads it.
struct FormatArg {
  enum Kind { Signed = 0, Unsigned = 1, Text = 2 };

  explicit FormatArg(int v, FormatArg* n = nullptr)
      : kind(Signed), intValue(v), uintValue(0), text(nullptr), next(n)
  {
  }
  explicit FormatArg(unsigned v, FormatArg* n = nullptr)
      : kind(Unsigned), intValue(0), uintValue(v), text(nullptr), next(n)
  {
  }
  // A null text writes nothing.
  explicit FormatArg(const char* t, FormatArg* n = nullptr)
      : kind(Text), intValue(0), uintValue(0), text(t), next(n)
  {
  }

  int kind;
  int intValue;
  unsigned uintValue;
  const char* text;
  FormatArg* next;
};

// Expands text with the list that begins at first (null: no arguments); the
// result replaces out's text. Returns out.
plat::String& format(plat::String& out, const char* text, const FormatArg* first);

}  // namespace loc

#endif
