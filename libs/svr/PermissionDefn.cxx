/*
 * Keeps the definitions in a list, and the groups in a map from group letter to 26 flags, one per
 * permission letter. Defining a permission inserts a list entry and sets its flag in each group it
 * names; undefining reverses both. Defining, undefining, looking up and listing first make sure
 * that the built-ins exist, while permissionGroupDefns returns the map as it stands.
 */
#include "libs/svr/PermissionDefn.h"

#include "lib1/loc/Localize.h"
#include "lib1/plat/Exception.h"
#include "libs/svr/SvrMessages.h"

namespace svr {

namespace {

svrMessages svrTexts;

const int minCode = 'a';
const int nCodes = 26;

// Function-local so that a Permissions object built by another unit's static
// initialisation finds them constructed.
std::list<PermissionDefn>& defns()
{
  static std::list<PermissionDefn> list;
  return list;
}

PermissionGroupMap& groups()
{
  static PermissionGroupMap map;
  return map;
}

// Constant-initialised, so it already reads false when another unit's static initialisation calls
// in.
bool builtinsDefined = false;

const char* tr(const char* key)
{
  return loc::translate(key, __FILE__, __LINE__, false);
}

PermissionDefn* find(int letter)
{
  for (PermissionDefn& d : defns()) {
    if (d.letter == letter)
      return &d;
  }
  return nullptr;
}

}  // namespace

void defineBuiltinPermissions()
{
  if (builtinsDefined)
    return;
  // Set before the calls below, because definePermission comes back here: set after them, the
  // recursion would not end.
  builtinsDefined = true;
  definePermission('s', tr("svr_permissions_view_name"), tr("svr_permissions_view_desc"), "fdv",
                   nullptr);
  definePermission('k', tr("svr_permissions_keyevents_name"), tr("svr_permissions_keyevents_desc"),
                   "fdi", "AcceptKeyEvents");
  definePermission('p', tr("svr_permissions_ptrevents_name"), tr("svr_permissions_ptrevents_desc"),
                   "fdi", "AcceptPointerEvents");
  definePermission('c', tr("svr_permissions_cuttext_name"), tr("svr_permissions_cuttext_desc"),
                   "fdi", "AcceptCutText,SendCutText");
  definePermission('q', tr("svr_permissions_noquery_name"), tr("svr_permissions_noquery_desc"),
                   "f", nullptr);
}

void definePermission(int code, const char* name, const char* description, const char* groupText,
                      const char* params)
{
  // The built-ins go first, so that the checks below also see their letters and groups.
  defineBuiltinPermissions();
  // Named as in the assertion text, which reports the failed check verbatim.
  const PermissionGroupMap& permissionGroupDefns = groups();
  PLAT_ASSERT_AT(code >= minCode && code < minCode+nCodes && permissionGroupDefns.find(code) == permissionGroupDefns.end(),
                 "libs/svr/Permissions", __LINE__);
  PLAT_ASSERT_AT(!lookupPermissionDefn(code), "libs/svr/Permissions", __LINE__);

  PermissionDefn d;
  d.letter = code;
  d.name = name;
  d.description = description;
  if (params) {
    plat::String copy(params);
    char* cursor = copy.buf;
    while (char* p = plat::strSplit(&cursor, ','))
      d.paramNames.push_back(plat::String(p));
  }

  // 'q' stays last: new permissions go in front of it.
  std::list<PermissionDefn>& list = defns();
  // While 'q' is not yet defined the scan reaches the end, so s, k, p and c are appended in that
  // order.
  auto pos = list.begin();
  while (pos != list.end() && pos->letter != 'q')
    ++pos;
  list.insert(pos, std::move(d));

  // A group not met before starts with all flags clear. For 's' with "fdv", index 18 is set in f,
  // d and v; a null text joins no group.
  for (const char* g = groupText; g && *g; g++) {
    auto it = groups().find(static_cast<unsigned char>(*g));
    if (it == groups().end()) {
      std::array<bool, 26> none;
      none.fill(false);
      it = groups().emplace(static_cast<unsigned char>(*g), none).first;
    }
    it->second[code - minCode] = true;
  }
}

void undefinePermission(int letter)
{
  defineBuiltinPermissions();
  std::list<PermissionDefn>& list = defns();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->letter == letter) {
      list.erase(it);
      break;
    }
  }
  // Guards the array index. A letter outside the range matched no entry above either, since
  // definePermission admits only a to z.
  if (letter >= minCode && letter < minCode + nCodes) {
    for (auto& g : groups())
      g.second[letter - minCode] = false;
  }
}

const PermissionDefn* lookupPermissionDefn(int letter)
{
  defineBuiltinPermissions();
  return find(letter);
}

const std::list<PermissionDefn>& listPermissionDefns()
{
  defineBuiltinPermissions();
  return defns();
}

// Empty until the built-ins are defined; the Permissions constructor defines them before it
// parses.
const PermissionGroupMap& permissionGroupDefns()
{
  return groups();
}

}  // namespace svr
