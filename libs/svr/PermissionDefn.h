// The process-wide list of defined permissions and the permission groups.
//
// A permission is one lower-case letter. Some letters are groups that stand
// for several permissions at once; a group comes into being when a
// definition names it, and a group letter can never be a permission itself.
// The built-in permissions s, k, p, c and q with the groups f, d, v and i are
// defined at the first use of any of these operations.

#ifndef LIBS_SVR_PERMISSIONDEFN_H
#define LIBS_SVR_PERMISSIONDEFN_H

#include <array>
#include <list>
#include <map>
#include <vector>

#include "lib1/plat/String.h"

namespace svr {

struct PermissionDefn {
  int letter;
  plat::String name;         // may be null
  plat::String description;  // may be null
  std::vector<plat::String> paramNames;
};

typedef std::map<int, std::array<bool, 26> > PermissionGroupMap;

// Defines the built-in permissions once per process.
void defineBuiltinPermissions();
// Adds a definition (texts copied; groups is a text of group letters, params
// a comma-separated list, both may be null). A letter outside a..z, a group
// letter or a letter already defined is a fatal assertion.
void definePermission(int letter, const char* name, const char* description, const char* groups,
                      const char* params);
// Removes the first definition of the letter and its membership of every
// group; the groups themselves stay.
void undefinePermission(int letter);
const PermissionDefn* lookupPermissionDefn(int letter);
const std::list<PermissionDefn>& listPermissionDefns();
// The groups, for parsing permission texts.
const PermissionGroupMap& permissionGroupDefns();

}  // namespace svr

#endif
