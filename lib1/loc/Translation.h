// One text of the translation catalogue.
//
// A text is used either raw (expanded by the caller with loc::format) or
// formatted (a finished text), never both: the first use fixes which, and a
// later use of the other kind is a fatal assertion. The entry's address is
// stable for the life of the catalogue, so key indices point at it.

#ifndef LIB1_LOC_TRANSLATION_H
#define LIB1_LOC_TRANSLATION_H

namespace loc {

class Translation {
public:
  enum State { TR_UNSET = 0, TR_RAW = 1, TR_FORMATTED = 2 };

  Translation() : str(nullptr), owned(false), state(TR_UNSET) {}
  ~Translation();
  Translation(const Translation&) = delete;
  Translation& operator=(const Translation&) = delete;

  // Replaces the text (a new[] copy when copy is true, else the pointer
  // itself) and makes it unused again.
  void set(const char* text, bool copy);

  // Hands the text out. Formatted, a text holding '%' is expanded once with
  // no arguments ("%%" becomes "%") and the expansion replaces it.
  const char* text(bool raw, const char* key);

  const char* str;
  bool owned;
  State state;
};

}  // namespace loc

#endif
