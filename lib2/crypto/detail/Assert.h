// Fatal checks whose reported expression is fixed text rather than the
// condition as the code spells it.

#ifndef LIB2_CRYPTO_DETAIL_ASSERT_H
#define LIB2_CRYPTO_DETAIL_ASSERT_H

#include "lib1/plat/Exception.h"

#define CRYPTO_ASSERT_TEXT(cond, text, file)                             \
  do {                                                                   \
    if (!(cond))                                                         \
      ::plat::failAssertion(::plat::AssertionFail(text, file, __LINE__)); \
  } while (0)

#endif
