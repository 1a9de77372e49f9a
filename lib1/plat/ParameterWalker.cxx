/*
 * Steps through the parameters of a set and, when recursive, of its descendants, breadth first.
 */
#include "lib1/plat/ParameterWalker.h"

#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Configuration.h"

namespace plat {

ParameterWalker::ParameterWalker(const Configuration* set_, bool recursive_)
    : queue{set_}, cur(nullptr), set(nullptr), recursive(recursive_)
{
  // Places cur on the first parameter already, or on null when there is none.
  next();
}

ConfigParameter* ParameterWalker::next()
{
  if (cur && cur->next)
    return cur = cur->next;
  // Sets without parameters are passed over, but their children are still queued.
  while (!queue.empty()) {
    set = queue.front();
    queue.pop_front();
    if (recursive)
      queue.insert(queue.end(), set->children.begin(), set->children.end());
    cur = set->params;
    if (cur)
      return cur;
  }
  cur = nullptr;
  return nullptr;
}

}  // namespace plat
