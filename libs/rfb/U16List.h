// An ordered list of security types, cipher suites or authentication
// methods, in offer or preference order; duplicates are kept.

#ifndef LIBS_RFB_U16LIST_H
#define LIBS_RFB_U16LIST_H

#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class U16List : public std::vector<int> {
public:
  U16List() {}
  U16List(std::initializer_list<int> items) : std::vector<int>(items) {}

  // Empties the list, then a U16 count and that many U16 items.
  void read(rdr::InStream& in);
  // The count and every item as U16, each taken modulo 65536.
  void write(rdr::OutStream& out) const;
  bool contains(int value) const;
  // Removes every item equal to value, keeping the order of the rest.
  void remove(int value);
};

}  // namespace rfb

#endif
