// Whatever supplies the cursor image: the writer asks it at the start of the
// next update, and it answers through SMsgWriter::writeCursor.

#ifndef LIBS_RFB_CURSORSOURCE_H
#define LIBS_RFB_CURSORSOURCE_H

namespace rfb {

class CursorSource {
public:
  virtual ~CursorSource() {}
  virtual void sendCursor() = 0;
};

}  // namespace rfb

#endif
