// A key of the translation catalogue and of its indices: a text that is
// either borrowed (a static text of a built-in table, never freed) or owned
// (a new[] copy, read from a translation file, freed with the key).

#ifndef LIB1_LOC_CATALOGUEKEY_H
#define LIB1_LOC_CATALOGUEKEY_H

#include <cstring>

namespace loc {

class CatalogueKey {
public:
  CatalogueKey(const char* t, bool own) : text(t), owned(own) {}
  CatalogueKey(CatalogueKey&& other) noexcept : text(other.text), owned(other.owned)
  {
    other.text = nullptr;
    other.owned = false;
  }
  CatalogueKey(const CatalogueKey&) = delete;
  CatalogueKey& operator=(const CatalogueKey&) = delete;
  ~CatalogueKey()
  {
    if (owned)
      delete[] text;
  }

  // Byte-wise order; lookups by plain text need no key object.
  struct Less {
    using is_transparent = void;
    bool operator()(const CatalogueKey& a, const CatalogueKey& b) const
    {
      return std::strcmp(a.text, b.text) < 0;
    }
    bool operator()(const CatalogueKey& a, const char* b) const
    {
      return std::strcmp(a.text, b) < 0;
    }
    bool operator()(const char* a, const CatalogueKey& b) const
    {
      return std::strcmp(a, b.text) < 0;
    }
  };

  const char* text;
  bool owned;
};

}  // namespace loc

#endif
