// The texts that the tests compare are the English ones.

#include "tests/support/LocaleParam.h"

namespace {

const ::testing::Environment* const englishTexts =
    ::testing::AddGlobalTestEnvironment(new testsupport::EnglishTexts);

}  // namespace
