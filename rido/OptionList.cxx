#include "rido/OptionList.h"

#include "lib1/plat/Exception.h"
#include "rido/CupsApi.h"

namespace cups {

OptionList::~OptionList()
{
  if (!options)
    return;
  try {
    cups::cupsFreeOptions(count, options);
  } catch (plat::Exception&) {
    // Options exist only when cupsAddOption was there, and its library
    // has the free function as well.
  }
}

void OptionList::add(const char* name, const char* value)
{
  count = cups::cupsAddOption(name, value, count, &options);
}

void OptionList::addAll(const cups_dest_t* dest)
{
  for (int i = 0; i < dest->num_options; i++)
    add(dest->options[i].name, dest->options[i].value);
}

}  // namespace cups
