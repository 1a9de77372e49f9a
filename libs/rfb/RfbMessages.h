// The registrar of the RFB library's texts (key prefix "rfb_").
//
// A static instance stands in every unit that uses these texts, ahead of the
// unit's other static objects; whichever is built first registers the texts,
// so they are present before any connection exists.

#ifndef LIBS_RFB_RFBMESSAGES_H
#define LIBS_RFB_RFBMESSAGES_H

namespace rfb {

class rfbMessages {
public:
  rfbMessages();

  // How many registrars have been built in this process.
  static int count;
};

}  // namespace rfb

#endif
