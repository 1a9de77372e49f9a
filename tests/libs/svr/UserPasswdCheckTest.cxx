#include "libs/svr/UserPasswdCheck.h"

#include <gtest/gtest.h>

#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"
#include "libs/svr/unix/DirectChecks.h"
#include "libs/svr/unix/UacPamDirect.h"
#include "libs/svr/unix/UpcEtcPasswdDirect.h"
#include "libs/svr/unix/UpcPamDirect.h"

namespace {

class Setting {
public:
  Setting(const char* name, const char* value) : name(name)
  {
    plat::Configuration::global().setParam(name, value, 0);
  }
  ~Setting() { plat::Configuration::global().getParam(name)->unset(0, true); }
  const char* name;
};

}  // namespace

// This process has no coprocess link, so the Direct forms are handed out
// once they are offered.
TEST(UserPasswdCheckTest, FactoriesTakeTheParametersAtEveryCall)
{
  svr::useDirectChecks();
  auto* pam = dynamic_cast<svr::UpcPamDirect*>(svr::getUpcPam());
  ASSERT_NE(pam, nullptr);
  EXPECT_STREQ(pam->service.get(), "roridivez");
  EXPECT_TRUE(pam->accountCheck);
  auto* uac = dynamic_cast<svr::UacPamDirect*>(svr::getUacPam());
  ASSERT_NE(uac, nullptr);
  EXPECT_STREQ(uac->service.get(), "roridivez");
  {
    Setting name("PamApplicationName", "roridivez.custom");
    Setting check("PamAccountCheck", "false");
    EXPECT_EQ(svr::getUpcPam(), pam);
    EXPECT_STREQ(pam->service.get(), "roridivez.custom");
    EXPECT_FALSE(pam->accountCheck);
    // No account check configured: no check at all.
    EXPECT_EQ(svr::getUacPam(), nullptr);
  }
  EXPECT_EQ(svr::getUacPam(), uac);
  EXPECT_STREQ(svr::getUpcPam() == pam ? pam->service.get() : "", "roridivez");
  EXPECT_TRUE(pam->accountCheck);
  EXPECT_NE(dynamic_cast<svr::UpcEtcPasswdDirect*>(svr::getUpcEtcPasswd()), nullptr);
  EXPECT_EQ(svr::getUpcEtcPasswd(), svr::getUpcEtcPasswd());
}

// A process that neither has a link nor offers the Direct forms (the
// unprivileged X server started by hand) gets no check that would silently
// fail for want of root.
TEST(UserPasswdCheckTest, WithoutALinkOrTheDirectFormsTheFactoriesRefuse)
{
  svr::setDirectChecks(nullptr);
  EXPECT_THROW(svr::getUpcPam(), plat::Exception);
  EXPECT_THROW(svr::getUpcEtcPasswd(), plat::Exception);
  EXPECT_THROW(svr::getUacPam(), plat::Exception);
  {
    // The parameter is tested first, in either kind of process.
    Setting check("PamAccountCheck", "false");
    EXPECT_EQ(svr::getUacPam(), nullptr);
  }
  svr::useDirectChecks();
  EXPECT_NE(svr::getUpcPam(), nullptr);
}
