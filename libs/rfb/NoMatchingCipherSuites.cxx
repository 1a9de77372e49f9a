/*
 * Builds a close from a translated text, a fixed type name and flags 13.
 */
#include "libs/rfb/NoMatchingCipherSuites.h"

#include "lib1/loc/Localize.h"

namespace rfb {

NoMatchingCipherSuites::NoMatchingCipherSuites()
  : ConnClose(loc::translate("rfb_sprotov5_nomatchingciphersuites", __FILE__, __LINE__, false),
              "NoMatchingCipherSuites", 13)
{
}

}  // namespace rfb
