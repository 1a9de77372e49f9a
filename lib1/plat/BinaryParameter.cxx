/*
 * Keeps a byte string per priority and converts it from hexadecimal text or raw memory. Both
 * setters build a complete temporary buffer first and then hand it to setValue of the typed base,
 * while the constructors write straight into the default entry at priority 100. Reading goes
 * through the active value, the one stored at the lowest priority number.
 */
#include "lib1/plat/BinaryParameter.h"

#include "lib1/plat/Hex.h"

namespace plat {

using Bytes = MBuf<unsigned char>;

// The value buffers are kept without the wipe flag.
static void copyBytes(Bytes& buf, int length, const void* data)
{
  // With a length of zero or less data is not read, so it may be null.
  if (length > 0)
    buf.assignConcat(length, data);
  else
    buf.clear();
}

BinaryParameter::BinaryParameter(const char* name_, const char* description_, int length,
                                 const void* data, Configuration* set, bool advanced_)
    : TypedParameter<Bytes>(name_, description_, nullptr, advanced_, set, Bytes(false))
{
  // The base stored an empty default; fill it in place, as a constructor
  // stores its default without a change being logged.
  copyBytes(values.at(100), length, data);
}

BinaryParameter::BinaryParameter(const char* name_, DescKey key, int length, const void* data,
                                 Configuration* set, bool advanced_)
    : TypedParameter<Bytes>(name_, nullptr, key.key, advanced_, set, Bytes(false))
{
  copyBytes(values.at(100), length, data);
}

BinaryParameter::BinaryParameter(const BinaryParameter& other, Configuration* set)
    : TypedParameter<Bytes>(other, set)
{
}

bool BinaryParameter::setFromString(const char* text, int priority)
{
  // A name without a value is refused, which lets the command line go on to try the next argument
  // as the value.
  if (!text)
    return false;
  Bytes bytes(false);
  // Decoding into a temporary keeps the stored value intact when the text is malformed.
  if (!hexToBin(text, bytes))
    return false;
  return setValue(bytes, priority);
}

void BinaryParameter::setData(int length, const void* data, int priority)
{
  Bytes bytes(false);
  copyBytes(bytes, length, data);
  setValue(bytes, priority);
}

void BinaryParameter::getData(Bytes& out) const
{
  out.assign(activeValue());
}

bool BinaryParameter::isBinary() const
{
  // Makes logValues print a placeholder and short listings leave the parameter out.
  return true;
}

ConfigParameter* BinaryParameter::clone(Configuration* set) const
{
  return new BinaryParameter(*this, set);
}

}  // namespace plat
