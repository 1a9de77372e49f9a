/*
 * Holds one of three states per letter, together with a text that is either the one parsed or one
 * computed on demand. parse expands group letters through the shared group map, so the states hold
 * only single letters. merge and restrict combine two sets letter by letter and then let combined
 * decide whether the text survives, is taken from the other set or is dropped. Code that changes
 * the states must also drop or replace the text, because toString returns an existing text without
 * checking it.
 */
#include "libs/svr/Permissions.h"

#include "lib1/loc/Localize.h"
#include "lib1/plat/DString.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"
#include "libs/svr/PermissionDefn.h"
#include "libs/svr/SvrMessages.h"

namespace svr {

namespace {

svrMessages svrTexts;

}  // namespace

Permissions::Permissions() : text(nullptr), explicitText(false)
{
  for (int& s : state)
    s = Unset;
  // Creates the groups that setState looks up; without them a letter such as 'f' would be stored
  // as a plain permission.
  defineBuiltinPermissions();
}

// Once the delegated constructor has finished, the object counts as constructed, so a throw from
// parse still runs the destructor and releases the text.
Permissions::Permissions(const char* t) : Permissions()
{
  parse(t);
}

Permissions::Permissions(const Permissions& other)
  : text(plat::strDup(other.text)), explicitText(other.explicitText)
{
  for (int i = 0; i < nCodes; i++)
    state[i] = other.state[i];
}

Permissions& Permissions::operator=(const Permissions& other)
{
  if (this != &other) {
    // Copied before the old text is released, so an exception while copying leaves this set as it
    // was.
    char* t = plat::strDup(other.text);
    delete[] text;
    text = t;
    explicitText = other.explicitText;
    for (int i = 0; i < nCodes; i++)
      state[i] = other.state[i];
  }
  return *this;
}

Permissions::~Permissions()
{
  delete[] text;
}

void Permissions::clear()
{
  for (int& s : state)
    s = Unset;
  delete[] text;
  text = nullptr;
  explicitText = false;
}

// A group letter overwrites the state of each member, and any other letter sets its own. The
// letter must lie in a to z, as the index is not checked here.
void Permissions::setState(int letter, int s)
{
  const PermissionGroupMap& groups = permissionGroupDefns();
  auto g = groups.find(letter);
  if (g == groups.end()) {
    state[letter - minCode] = s;
    return;
  }
  for (int i = 0; i < nCodes; i++) {
    if (g->second[i])
      state[i] = s;
  }
}

// Letters apply from left to right, so later ones override: "f!k" denies k after f allowed it, and
// "f-k" leaves k unset. The mode moves from allowed to unset or denied and never back to allowed;
// '+' is accepted once, while still allowing, and '0' is skipped. The argument must not be this
// set's own text, which clear releases before it is read.
void Permissions::parse(const char* t)
{
  clear();
  if (!t)
    return;
  text = plat::strDup(t);
  explicitText = true;

  int mode = Allowed;
  bool plusSeen = false;
  for (const char* p = t; *p; p++) {
    char c = *p;
    if (c >= 'a' && c <= 'z') {
      setState(c, mode);
    } else if (c == '-' && mode == Allowed) {
      mode = Unset;
    } else if (c == '!' && mode != Denied) {
      mode = Denied;
    } else if (c == '+' && mode == Allowed && !plusSeen) {
      plusSeen = true;
    } else if (c != '0') {
      throw plat::Exception("invalid permissions string");
    }
  }
}

// Fills the mutable cache although const. With s allowed and k denied the result is "s!k"; unset
// letters leave no trace. The pointer lasts until the text is next replaced or dropped.
const char* Permissions::toString() const
{
  if (text)
    return text;
  plat::DString out;
  out.reserve(nCodes + 2);
  bool anyDenied = false;
  for (int i = 0; i < nCodes; i++) {
    if (state[i] == Allowed)
      out.appendf("%c", minCode + i);
    else if (state[i] == Denied)
      anyDenied = true;
  }
  if (anyDenied) {
    out.append("!");
    for (int i = 0; i < nCodes; i++) {
      if (state[i] == Denied)
        out.appendf("%c", minCode + i);
    }
  }
  text = plat::strDup(out.get());
  return text;
}

const char* Permissions::setExplicitText()
{
  delete[] text;
  text = nullptr;
  // With the text null, this call has to compute it from the states.
  toString();
  explicitText = true;
  return text;
}

bool Permissions::anyAllowed() const
{
  for (int s : state) {
    if (s == Allowed)
      return true;
  }
  return false;
}

// Denied and unset count as the same here, whereas operator== tells them apart.
bool Permissions::sameAccess(const Permissions& other) const
{
  for (int i = 0; i < nCodes; i++) {
    if ((state[i] == Allowed) != (other.state[i] == Allowed))
      return false;
  }
  return true;
}

bool Permissions::operator==(const Permissions& other) const
{
  for (int i = 0; i < nCodes; i++) {
    if (state[i] != other.state[i])
      return false;
  }
  return true;
}

// Sets with equal states can differ here: one parsed from "d" keeps that text, while a computed
// one lists the letters.
bool Permissions::sameText(const Permissions& other) const
{
  return plat::strCompare(toString(), other.toString()) == 0;
}

// A denial on either side wins, and an allowance fills only an unset letter: unset with allowed
// gives allowed, denied with allowed stays denied.
void Permissions::merge(const Permissions& other)
{
  bool changed = false;
  for (int i = 0; i < nCodes; i++) {
    int s = state[i];
    if (other.state[i] == Denied)
      s = Denied;
    else if (other.state[i] == Allowed && s == Unset)
      s = Allowed;
    changed |= s != state[i];
    state[i] = s;
  }
  combined(changed, other, other.text && other.explicitText);
}

// A letter stays allowed only if the other set allows it too. An unset letter in the other set
// does not lift a denial here.
void Permissions::restrict(const Permissions& other)
{
  bool changed = false;
  for (int i = 0; i < nCodes; i++) {
    int s = state[i];
    if (other.state[i] == Denied)
      s = Denied;
    else if (other.state[i] == Unset && s == Allowed)
      s = Unset;
    changed |= s != state[i];
    state[i] = s;
  }
  combined(changed, other, other.text != nullptr);
}

void Permissions::combined(bool changed, const Permissions& other, bool takeText)
{
  if (!changed)
    return;
  // Equal states let the other set's text stand for this one, which keeps a short form such as "d"
  // instead of a list of letters.
  if (*this == other && takeText) {
    char* t = plat::strDup(other.text);
    delete[] text;
    text = t;
    explicitText = other.explicitText;
    return;
  }
  // Whatever text was cached no longer describes the states: compute it
  // afresh when it is next asked for.
  delete[] text;
  text = nullptr;
  explicitText = false;
}

const char* Permissions::describe(bool nullIfCustom) const
{
  static const struct {
    const char* text;
    const char* key;
  } named[] = {
      {"", "svr_permissions_desc_noaccess"},
      {"f", "svr_permissions_desc_full"},
      {"d", "svr_permissions_desc_defaults"},
      {"v", "svr_permissions_desc_viewonly"},
      {"i", "svr_permissions_desc_inputonly"},
  };
  // Each row is parsed and compared by access alone, so denied letters do not prevent a match, and
  // the first matching row decides.
  for (const auto& n : named) {
    if (sameAccess(Permissions(n.text)))
      return loc::translate(n.key, __FILE__, __LINE__, false);
  }
  if (nullIfCustom)
    return nullptr;
  return loc::translate("svr_permissions_desc_custom", __FILE__, __LINE__, false);
}

}  // namespace svr
