// A 64-bit unsigned value kept as text: "int64:" followed by 16 lower-case
// hexadecimal digits, most significant byte first. A clone is a plain
// StringParameter holding the same texts.

#ifndef LIB1_PLAT_S64PARAMETER_H
#define LIB1_PLAT_S64PARAMETER_H

#include <cstdint>

#include "lib1/plat/StringParameter.h"

namespace plat {

class S64Parameter : public StringParameter {
public:
  // The default is given in the stored text form.
  S64Parameter(const char* name, const char* description, const char* v,
               bool advanced = false, Configuration* set = nullptr);
  S64Parameter(const char* name, DescKey key, const char* v, bool advanced = false,
               Configuration* set = nullptr);

  // Accepts the stored form exactly (lower-case digits only), or 16 bare
  // hexadecimal digits of either case, which are stored in the stored form.
  bool setFromString(const char* text, int priority) override;

  bool setInt64(uint64_t value, int priority);
  // 0 when the active text is not in the stored form (a bad default).
  uint64_t getInt64() const;
};

}  // namespace plat

#endif
