// The registrar of the security library's texts (key prefix "rfbsec_").
//
// A static instance stands in every unit that uses these texts, ahead of the
// unit's other static objects; whichever is built first registers the texts,
// so they are present before any connection exists.

#ifndef LIBS_RFBSEC_RFBSECMESSAGES_H
#define LIBS_RFBSEC_RFBSECMESSAGES_H

namespace rfbsec {

class rfbsecMessages {
public:
  rfbsecMessages();

  // How many registrars have been built in this process.
  static int count;
};

}  // namespace rfbsec

#endif
