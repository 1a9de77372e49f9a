// The messages that both ends of RFB 4 and 5 send (extension enable,
// extension message, close, sync) and the two operations that frame a
// message, which each version's writer supplies.

#ifndef LIBS_RFB_MSGWRITER_H
#define LIBS_RFB_MSGWRITER_H

namespace rdr {
class OutStream;
}

namespace rfb {

class Connection;
class ConnClose;

class MsgWriter {
public:
  MsgWriter(Connection* conn, rdr::OutStream* os);
  virtual ~MsgWriter() {}

  virtual void writeExtensionEnable(const char* name, bool enable);
  // Begins an extension message after its name; the caller writes the body
  // and ends it with endMsg.
  virtual rdr::OutStream* startExtensionMsg(const char* name);
  // What a body may take without waiting, at least 0.
  virtual int extensionMsgSpace(const char* name);
  // The text, the two peer bits and the type name of the close.
  virtual void writeClose(const ConnClose& close);
  virtual void writeSync(unsigned id, bool isReply);
  // Begins a message of that type; returns the stream for its body.
  virtual rdr::OutStream* startMsg(int type) = 0;
  virtual void endMsg(bool flush) = 0;

  void flush();

  Connection* conn;
  // A subclass may point it at a stream of its own.
  rdr::OutStream* os;
};

}  // namespace rfb

#endif
