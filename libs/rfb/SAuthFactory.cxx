/*
 * Offers a method by default without adding any offer data.
 */
#include "libs/rfb/SAuthFactory.h"

namespace rfb {

bool SAuthFactory::prepareOffer(int, SConnection*, rdr::OutStream&)
{
  return true;
}

}  // namespace rfb
