/*
 * Ties a permission's definition to an object's lifetime: the constructor adds it to the
 * process-wide list and the destructor takes it out by its letter.
 */
#include "libs/svr/PermissionDefinition.h"

#include "libs/svr/PermissionDefn.h"

namespace svr {

PermissionDefinition::PermissionDefinition(int letter_, const char* name_,
                                           const char* description_, const char* groups_,
                                           const char* params_)
  : letter(letter_), name(name_), description(description_), groups(groups_), params(params_)
{
  // Runs after the members are initialised, so it passes on the object's own copies.
  definePermission(letter, name.get(), description.get(), groups.get(), params.get());
}

PermissionDefinition::~PermissionDefinition()
{
  undefinePermission(letter);
}

}  // namespace svr
