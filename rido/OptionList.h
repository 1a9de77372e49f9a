// Print options built up for one job, freed with the object.

#ifndef RIDO_OPTIONLIST_H
#define RIDO_OPTIONLIST_H

#include <cups/cups.h>

namespace cups {

class OptionList {
public:
  OptionList() : count(0), options(nullptr) {}
  ~OptionList();
  OptionList(const OptionList&) = delete;
  OptionList& operator=(const OptionList&) = delete;

  void add(const char* name, const char* value);
  // Each of the destination's own options, in its order.
  void addAll(const cups_dest_t* dest);

  int count;
  cups_option_t* options;
};

}  // namespace cups

#endif
