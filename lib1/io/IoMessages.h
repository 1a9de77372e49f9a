// The registrar of the io library's texts (key prefix "io_").
//
// A static instance stands in every unit that uses these texts, ahead of the
// unit's other static objects; whichever is built first registers the texts,
// so they are present before any of those units looks one up.

#ifndef LIB1_IO_IOMESSAGES_H
#define LIB1_IO_IOMESSAGES_H

namespace io {

class ioMessages {
public:
  ioMessages();

  // How many registrars have been built in this process.
  static int count;
};

}  // namespace io

#endif
