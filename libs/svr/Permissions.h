// The rights of an authenticated session on the desktop: one state per
// lower-case letter.
//
// The text form lists the allowed letters, then '!' and the denied ones
// ("d" standard rights, "f" all of them, "s" view only). A parsed set keeps
// the text it was given as its text form; otherwise the form is computed
// from the states and cached.

#ifndef LIBS_SVR_PERMISSIONS_H
#define LIBS_SVR_PERMISSIONS_H

namespace svr {

class Permissions {
public:
  enum { minCode = 'a', nCodes = 26 };
  enum State { Unset = 0, Allowed = 1, Denied = 2 };

  Permissions();
  // An invalid text throws plat::Exception "invalid permissions string".
  explicit Permissions(const char* text);
  Permissions(const Permissions& other);
  Permissions& operator=(const Permissions& other);
  ~Permissions();

  void clear();
  // Replaces the whole set; a null text leaves it cleared. On an invalid
  // text the letters before the bad character stay applied.
  void parse(const char* text);
  // The cached text, computed first when there is none; owned by the set.
  const char* toString() const;
  // Recomputes the text from the states and marks it explicit.
  const char* setExplicitText();

  bool anyAllowed() const;
  // No letter differs where either side allows it.
  bool sameAccess(const Permissions& other) const;
  bool operator==(const Permissions& other) const;
  bool sameText(const Permissions& other) const;

  void merge(const Permissions& other);
  void restrict(const Permissions& other);

  // The translated description of the set; for a set that matches none of
  // the named sets, null when nullIfCustom, else "Custom".
  const char* describe(bool nullIfCustom) const;

  int state[nCodes];
  mutable char* text;
  bool explicitText;

private:
  void setState(int letter, int s);
  // The shared tail of merge and restrict.
  void combined(bool changed, const Permissions& other, bool takeText);
};

}  // namespace svr

#endif
