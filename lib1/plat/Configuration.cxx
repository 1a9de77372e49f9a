/*
 * Finds parameters by name and sets, copies, compares and logs them. Parameters link themselves
 * into the list params when built; lookups try that list before recursing into the children, and
 * setting a value tries the aliases before either. Copying and comparing between sets pass values
 * as text, with a priority where one is stored. Children and aliases are borrowed, so they must
 * outlive their use here, and children must form no cycle, or a search that finds nothing would
 * not end.
 */
#include "lib1/plat/Configuration.h"

#include <strings.h>

#include <algorithm>
#include <memory>

#include "lib1/plat/ConfigParameter.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/LogWriter.h"
#include "lib1/plat/ParameterWalker.h"
#include "lib1/plat/PlatMessages.h"

namespace plat {

// Ahead of this unit's other static objects.
static platMessages platTexts;
static LogWriter vlog("Configuration");

Configuration::Configuration(const char* name_, const char* descKey_)
    : name(strDup(name_)), descKey(descKey_), params(nullptr), ownsParams(false)
{
}

Configuration::Configuration(const Configuration& other)
    : name(strDup(other.name)), descKey(other.descKey), params(nullptr), ownsParams(true),
      aliases(other.aliases)
{
  // Each clone links itself into this set, so the list head must already be null here. The alias
  // objects stay shared with other; only the map is copied.
  for (ParameterWalker w(&other, true); w.current(); w.next())
    w.current()->clone(this);
}

Configuration::~Configuration()
{
  clearParams();
  delete[] name;
}

Configuration& Configuration::global()
{
  // A local static is ready as soon as the first parameter asks for it, even during the static
  // initialisation of another unit.
  static Configuration set("Global", "plat_configuration_global_params");
  return set;
}

void Configuration::clearParams()
{
  ConfigParameter* p = params;
  params = nullptr;
  // Without ownership the list is only dropped, and the parameters live on by themselves.
  if (!ownsParams)
    return;
  while (p) {
    ConfigParameter* next = p->next;
    delete p;
    p = next;
  }
}

ConfigParameter* Configuration::findOwn(const char* paramName) const
{
  // New parameters go to the head of the list, so of two with the same name the later one is
  // found.
  for (ConfigParameter* p = params; p; p = p->next) {
    if (strcasecmp(p->name, paramName) == 0)
      return p;
  }
  return nullptr;
}

ConfigParameter* Configuration::getParam(const char* paramName) const
{
  if (ConfigParameter* p = findOwn(paramName))
    return p;
  for (Configuration* child : children) {
    if (ConfigParameter* p = child->getParam(paramName))
      return p;
  }
  return nullptr;
}

ConfigParameter* Configuration::getParamOrThrow(const char* paramName) const
{
  ConfigParameter* p = getParam(paramName);
  if (!p)
    throw ExceptionFmt("Parameter %s not found", paramName);
  return p;
}

bool Configuration::setParam(const char* paramName, const char* value, int priority)
{
  // An alias wins over a parameter of the same name. Targets go through setParam again, so a
  // target may be another alias or belong to a child, but an alias must not expand back to its own
  // name, as that would recurse without end. One accepted target is enough for success.
  auto alias = aliases.find(String(paramName));
  if (alias != aliases.end()) {
    ParameterAlias::ValueMap targets;
    if (!alias->second->expand(paramName, value, targets))
      return false;
    bool accepted = false;
    for (const auto& target : targets) {
      if (setParam(target.first.get(), target.second.get(), priority))
        accepted = true;
    }
    return accepted;
  }
  if (ConfigParameter* p = findOwn(paramName))
    return p->setFromString(value, priority);
  for (Configuration* child : children) {
    if (child->setParam(paramName, value, priority))
      return true;
  }
  return false;
}

bool Configuration::setParamN(const char* paramName, int nameLength, const char* value,
                              int priority)
{
  // In an argument the name is followed by '=' rather than a null, hence the terminated copy.
  String n;
  n.adopt(strNDup(paramName, nameLength));
  return setParam(n.get(), value, priority);
}

void Configuration::addAlias(const char* aliasName, ParameterAlias* alias)
{
  String key(aliasName);
  // emplace would keep an existing entry, so the old one goes first; the map then also holds the
  // new spelling of the name.
  aliases.erase(key);
  aliases.emplace(key, alias);
}

void Configuration::setChild(Configuration* child, bool add)
{
  auto it = std::find(children.begin(), children.end(), child);
  if (add) {
    if (it == children.end())
      children.push_back(child);
  } else {
    children.erase(std::remove(children.begin(), children.end(), child), children.end());
  }
}

void Configuration::copyValuesFrom(const Configuration& other, bool recursive)
{
  for (ConfigParameter* src = other.params; src; src = src->next) {
    if (ConfigParameter* dst = findOwn(src->name))
      dst->assign(*src);
  }
  if (recursive) {
    // The inner call is not recursive, so grandchildren keep their values.
    for (Configuration* child : children)
      child->copyValuesFrom(other, false);
  }
}

void Configuration::copyValuesByName(const Configuration& other)
{
  for (ConfigParameter* src = other.params; src; src = src->next) {
    if (ConfigParameter* dst = findOwn(src->name)) {
      // Only the active value is taken, and values stored here at other priorities stay. With a
      // policy value (0) here and a preference (50) active in other, the preference is stored but
      // the policy remains active.
      std::unique_ptr<char[]> text(src->getActiveText());
      dst->setFromString(text.get(), src->getPriority());
    }
  }
}

bool Configuration::equals(const Configuration& a, const Configuration& b)
{
  // The test runs one way: parameters found only in b do not count, and neither do differing
  // priorities.
  for (ParameterWalker w(&a, true); w.current(); w.next()) {
    ConfigParameter* other = b.getParam(w.current()->name);
    if (!other)
      return false;
    std::unique_ptr<char[]> mine(w.current()->getActiveText());
    std::unique_ptr<char[]> theirs(other->getActiveText());
    if (strCompare(mine.get(), theirs.get()) != 0)
      return false;
  }
  return true;
}

void Configuration::setChanged(const Configuration& set, const Configuration& reference)
{
  for (ParameterWalker w(&set, true); w.current(); w.next()) {
    ConfigParameter* p = w.current();
    ConfigParameter* ref = reference.getParam(p->name);
    if (!ref)
      continue;
    std::unique_ptr<char[]> text(p->getActiveText());
    std::unique_ptr<char[]> refText(ref->getActiveText());
    if (strCompare(text.get(), refText.get()) != 0)
      setParam(p->name, text.get(), p->getPriority());
  }
}

bool Configuration::compareByPriority(const ConfigParameter* a, const ConfigParameter* b)
{
  int pa = a->getPriority();
  int pb = b->getPriority();
  if (pa != pb)
    return pa < pb;
  return strcasecmp(a->name, b->name) < 0;
}

void Configuration::logValues() const
{
  std::vector<ConfigParameter*> visible;
  for (ParameterWalker w(this, true); w.current(); w.next()) {
    if (w.current()->name[0] != '_')
      visible.push_back(w.current());
  }
  std::stable_sort(visible.begin(), visible.end(), compareByPriority);

  for (ConfigParameter* p : visible) {
    // Declared outside the branch because value points into it until the line is logged.
    std::unique_ptr<char[]> text;
    const char* value = "<binary>";
    if (!p->isBinary()) {
      text.reset(p->getActiveText());
      value = text.get();
    }
    std::map<int, String> values = p->getValues();
    // The flags come from the stored values, not just the active one, so a preference hidden by a
    // policy is still reported.
    bool policy = values.count(0) != 0;
    bool preference = values.count(50) != 0;
    if (policy && preference)
      vlog.info("%s=%s (Policy overriding preference)", p->name, value);
    else if (policy)
      vlog.info("%s=%s (Policy)", p->name, value);
    else if (preference)
      vlog.info("%s=%s (Preference)", p->name, value);
    else
      vlog.debug("%s=%s (Default)", p->name, value);
  }
}

void Configuration::visitAliases(AliasVisitor& visitor) const
{
  for (const auto& entry : aliases) {
    const char* aliasName = entry.first.get();
    String value;
    char* got = nullptr;
    if (!visitor.get(aliasName, &got))
      continue;
    value.adopt(got);

    ParameterAlias::ValueMap targets;
    if (entry.second->expand(aliasName, value.get(), targets)) {
      for (const auto& target : targets) {
        char* existing = nullptr;
        // A target name already in the store keeps its value; the text fetched to find that out is
        // freed at once.
        if (visitor.get(target.first.get(), &existing))
          delete[] existing;
        else
          visitor.set(target.first.get(), target.second.get());
      }
    }
    // Runs after the targets are written, and also when expand refused the value.
    visitor.remove(aliasName);
  }
  for (Configuration* child : children)
    child->visitAliases(visitor);
}

}  // namespace plat
