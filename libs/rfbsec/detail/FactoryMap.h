// What the three registries share about their maps of factories, which they
// never own.

#ifndef LIBS_RFBSEC_DETAIL_FACTORYMAP_H
#define LIBS_RFBSEC_DETAIL_FACTORYMAP_H

#include <map>

namespace rfbsec {
namespace detail {

// Maps id to factory, replacing the earlier one; null erases the id.
template <class F>
void setFactory(std::map<int, F*>& factories, int id, F* factory)
{
  if (factory)
    factories[id] = factory;
  else
    factories.erase(id);
}

// Only the entries that still point to this factory go: another factory
// that took over one of its ids stays registered.
template <class F>
void eraseFactory(std::map<int, F*>& factories, const F* factory)
{
  for (auto it = factories.begin(); it != factories.end();) {
    if (it->second == factory)
      it = factories.erase(it);
    else
      ++it;
  }
}

template <class F>
F* findFactory(const std::map<int, F*>& factories, int id)
{
  auto it = factories.find(id);
  return it == factories.end() ? nullptr : it->second;
}

// A factory registers itself under each non-zero id it was given; without
// a registry it stays unregistered.
template <class R, class F>
void registerUnder(R* registry, F* factory, int firstId, int secondId)
{
  if (!registry)
    return;
  if (firstId != 0)
    registry->add(firstId, factory);
  if (secondId != 0)
    registry->add(secondId, factory);
}

}  // namespace detail
}  // namespace rfbsec

#endif
