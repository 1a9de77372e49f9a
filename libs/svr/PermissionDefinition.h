// Defines one permission for as long as the object lives.

#ifndef LIBS_SVR_PERMISSIONDEFINITION_H
#define LIBS_SVR_PERMISSIONDEFINITION_H

#include "lib1/plat/String.h"

namespace svr {

class PermissionDefinition {
public:
  // The texts are copied; groups and params may be null (see
  // definePermission).
  PermissionDefinition(int letter, const char* name, const char* description, const char* groups,
                       const char* params);
  ~PermissionDefinition();
  PermissionDefinition(const PermissionDefinition&) = delete;
  PermissionDefinition& operator=(const PermissionDefinition&) = delete;

  int letter;
  plat::String name;
  plat::String description;
  plat::String groups;
  plat::String params;
};

}  // namespace svr

#endif
