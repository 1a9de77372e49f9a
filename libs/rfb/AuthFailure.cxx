/*
 * Makes a ConnClose from the text and flags, then sets its type name.
 */
#include "libs/rfb/AuthFailure.h"

namespace rfb {

AuthFailure::AuthFailure(const char* text, int flags_) : ConnClose(text, flags_)
{
  setType("AuthFailure");
}

}  // namespace rfb
