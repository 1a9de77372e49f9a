// The texts that the tests compare are the English ones, whatever the
// environment of the test run says; a test that needs another language sets
// it at a stronger priority for its own duration.

#include <gtest/gtest.h>

#include "lib1/loc/Localize.h"
#include "lib1/plat/Configuration.h"

namespace {

class EnglishTexts : public ::testing::Environment {
public:
  void SetUp() override
  {
    loc::Localize::instance().initialise({});
    plat::Configuration::global().setParam("Locale", "en", 50);
  }
};

const ::testing::Environment* const englishTexts =
    ::testing::AddGlobalTestEnvironment(new EnglishTexts);

}  // namespace
