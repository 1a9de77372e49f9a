// The executable "Rido": the launcher and, started with "-rootHelper", the
// root coprocess.

#include "libs/sso/SsoMessages.h"
#include "rido/Launcher.h"

namespace {

// Every process of this executable has the single sign-on texts.
struct SsoTexts {
  SsoTexts() { sso::ssoMessages(); }
} ssoTexts;

}  // namespace

int main(int argc, char** argv)
{
  return launcherMain(argc, argv);
}
