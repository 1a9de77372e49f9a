// A parameter that holds a byte string, shown as lower-case hexadecimal.

#ifndef LIB1_PLAT_BINARYPARAMETER_H
#define LIB1_PLAT_BINARYPARAMETER_H

#include "lib1/plat/MBuf.h"
#include "lib1/plat/TypedParameter.h"

namespace plat {

class BinaryParameter : public TypedParameter<MBuf<unsigned char> > {
public:
  // The default is a copy of length bytes at data; empty for length <= 0.
  BinaryParameter(const char* name, const char* description, int length, const void* data,
                  Configuration* set = nullptr, bool advanced = false);
  BinaryParameter(const char* name, DescKey key, int length, const void* data,
                  Configuration* set = nullptr, bool advanced = false);

  // Hexadecimal of either case, two digits a byte; the empty text is the
  // empty value.
  bool setFromString(const char* text, int priority) override;
  bool isBinary() const override;
  ConfigParameter* clone(Configuration* set) const override;

  // Stores a copy of length bytes at data (empty for length <= 0).
  void setData(int length, const void* data, int priority);
  // Copies the active bytes into out under its reallocation rule.
  virtual void getData(MBuf<unsigned char>& out) const;

protected:
  BinaryParameter(const BinaryParameter& other, Configuration* set);
};

}  // namespace plat

#endif
