// The PAM settings that both sides of the coprocess link read: the X server
// sends them with its requests, and the coprocess's PAM checks use them.

#ifndef LIBS_SVR_PAMPARAMETERS_H
#define LIBS_SVR_PAMPARAMETERS_H

namespace plat {
class BoolParameter;
class StringParameter;
}  // namespace plat

namespace svr {

// PamApplicationName (default "roridivez") and PamAccountCheck (default
// true).
extern plat::StringParameter pamApplicationName;
extern plat::BoolParameter pamAccountCheck;

}  // namespace svr

#endif
