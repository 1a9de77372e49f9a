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

// What the coprocess holds for one connection in each direction: client
// bytes not yet consumed, and bytes for the client from one step. It is
// what the largest message of a legitimate security phase needs, whole:
//   - the biggest fields are those with a 16-bit length: a single sign-on
//     token (at most 65534 bytes, and as much again in a reply token) and
//     the data of a cipher-suite record in the RFB 5 offer (65535);
//   - the key messages of an 8192-bit RSA key are far smaller: RA2 sends
//     4 + 1024 + 1024 = 2052 bytes, its encrypted nonce 2 + 1024; the first
//     RA4 key message is 33 + 4 + 1024 + 2 + 1024 = 2087 bytes, framed;
//   - the rest of the RFB 5 offer is 32 + 2 + 2 per suite + 1 + 2 bytes
//     for the few suites that exist, and a client may send its key message
//     right behind it.
// 64 KiB for a 16-bit field, and 4 KiB for the framing around it (frame
// headers, record-layer lengths and tags), the other fields of its
// message and a key message sent close behind.
const int secIpcMaxPending = 65536 + 4096;

// Security phases that one channel keeps at a time. A desktop has a few
// clients authenticating at once; the cap bounds the client bytes held in
// root to secIpcMaxPhases * secIpcMaxPending (2.1 MiB) and the phases'
// other state with them. A "SecIpc" request at the cap closes the phase
// idle longest, so that parked clients cannot keep a new one out.
const int secIpcMaxPhases = 32;

// A phase that has had no client bytes for this long is closed: the
// login grace time of remote-login servers.
const int secIpcIdleMs = 120 * 1000;

}  // namespace svr

#endif
