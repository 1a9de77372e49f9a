/*
 * Loads preferences, then optionally policy, through the subclass's load, and holds the instance
 * pointer.
 */
#include "lib2/kzutil/ConfigStore.h"

namespace kzutil {

ConfigStore* ConfigStore::instance = nullptr;

void ConfigStore::loadAll(bool includePolicy, plat::Configuration* set)
{
  load(50, set);
  if (includePolicy)
    load(0, set);
}

}  // namespace kzutil
