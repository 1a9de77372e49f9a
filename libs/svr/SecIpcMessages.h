// The security service's messages between the X server and the root
// coprocess, shared by the coprocess's readers and the X server's side.
//
//   GetPublicKey             (empty)
//   GetPublicKeyReply        u32 bits, N and E at (bits+7)/8 bytes each;
//                            FF FF FF FF when there is no key
//   GeneratePrivateKey       (empty)
//   GeneratePrivateKeyReply  u8: 1 this request generated the key, else 0
//   SecIpc                   str8 reply name, the connection's state record,
//                            u8 n and n str8 connection flags, then five
//                            lists (u16 count, u16 values): security types,
//                            security types for "skipAuth", cipher suites,
//                            auth methods, auth methods for "skipAuth"
//
// Every later message of one security phase bears the reply name:
//
//   X server to coprocess    u8 abort; when 0, the client's bytes
//   answer                   u8 finished; the bytes for the client
//   after finished 1         u8 secIpcAccepted, str8 user name, the
//                            handler's security state; or
//                            u8 secIpcClosed, str8 reason, str8 type name,
//                            u8 close flags
//
// str8 is an 8-bit length and that many bytes; integers are big-endian.

#ifndef LIBS_SVR_SECIPCMESSAGES_H
#define LIBS_SVR_SECIPCMESSAGES_H

namespace svr {

const char* const getPublicKeyMsg = "GetPublicKey";
const char* const getPublicKeyReplyMsg = "GetPublicKeyReply";
const char* const generatePrivateKeyMsg = "GeneratePrivateKey";
const char* const generatePrivateKeyReplyMsg = "GeneratePrivateKeyReply";
const char* const secIpcMsg = "SecIpc";

enum SecIpcOutcome {
  secIpcAccepted = 2,
  secIpcClosed = 3,
};

}  // namespace svr

#endif
