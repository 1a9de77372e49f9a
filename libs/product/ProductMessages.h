// The registrar of the product's texts (key prefix "product_"): the
// copyright, trademark and patent notices and the pointers to the maker's
// web site, from which the about texts and the log-file banner are built.
//
// A static instance stands in every unit that uses these texts; whichever is
// built first registers them, so they are present before any of those units
// looks one up.

#ifndef LIBS_PRODUCT_PRODUCTMESSAGES_H
#define LIBS_PRODUCT_PRODUCTMESSAGES_H

class productMessages {
public:
  productMessages();

  // How many registrars have been built in this process.
  static int count;
};

#endif
