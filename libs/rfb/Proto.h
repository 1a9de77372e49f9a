// The message handler of one connection's protocol version: a current state
// function that reads one message body (or one step of the security phase)
// and names the next. Reading is restartable: a read that runs out of input
// throws rdr::BlockException after its stream has rewound to the last
// checkpoint, and the same state function runs again from the start of its
// message when more input has arrived. Only the clipboard reader and the
// extension-message reader keep progress of their own across restarts.
//
// This base holds the message bodies that both ends of RFB 4 and 5 read
// (clipboard text, extension enable and message, close, sync).

#ifndef LIBS_RFB_PROTO_H
#define LIBS_RFB_PROTO_H

namespace plat {
class IntParameter;
}
namespace rdr {
class InStream;
}

namespace rfb {

class Connection;

class Proto {
public:
  typedef bool (Proto::*StateFn)();

  Proto(Connection* conn, rdr::InStream* in);
  Proto(const Proto&) = delete;
  Proto& operator=(const Proto&) = delete;
  virtual ~Proto();
  // The base never allows a keep-alive Sync; versions that carry Sync
  // messages say when they may be sent.
  virtual bool canSendSync();
  // Makes fn the state that runs next; null ends the current message.
  virtual bool setStateFn(StateFn fn) = 0;

  // Message bodies.
  bool processCutTextMsg();
  bool processExtensionEnableMsg();
  bool processExtensionMsg();
  bool processCloseMsg();
  bool processSyncMsg();

  // Whether a byte can be read without waiting.
  static bool available(rdr::InStream* in);

  // MaxCutText: the longest clipboard text that is kept.
  static plat::IntParameter& maxCutTextParam();

  // A clipboard text collected over several calls; len 0 is idle.
  struct CutTextReader {
    unsigned char* buffer;
    int got;
    int len;
    bool owned;
  };

  CutTextReader cutTextReader;
  // Not owned.
  Connection* conn;
  rdr::InStream* in;
  int msgType;
  int maxCutText;
  // new[]; the name of the extension message being read.
  char* extMsgName;
  bool extMsgNameRead;

private:
  void startCutText(int len);
  void resetCutText();
  bool deliverCutText(int len, char* data);
};

}  // namespace rfb

#endif
