// One record of the client's cipher-suite negotiation message, the record
// lists, and the negotiation transcript that the server builds once it has
// chosen a suite.
//
// No record name or data is interpreted here: records reach the registry's
// usability check and the transcript as the client sent them.

#ifndef LIBS_RFB_CIPHERSUITERECORD_H
#define LIBS_RFB_CIPHERSUITERECORD_H

#include <vector>

#include "lib1/plat/MBuf.h"
#include "libs/rfb/U16List.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class CipherSuiteRecord {
public:
  CipherSuiteRecord();
  // Wire form: U8 name length and name, U16 data length and data, then the
  // suites as a U16 list. Names longer than 31 bytes are cut at a UTF-8
  // boundary; every byte is consumed.
  explicit CipherSuiteRecord(rdr::InStream& in);
  CipherSuiteRecord(const CipherSuiteRecord& other);
  CipherSuiteRecord& operator=(const CipherSuiteRecord& other);

  void write(rdr::OutStream& out) const;

  char name[32];
  plat::MBuf<unsigned char> data;
  U16List suites;
};

typedef std::vector<CipherSuiteRecord> CipherSuiteRecordList;

// U16 count, then the records.
void writeCipherSuiteRecords(rdr::OutStream& out, const CipherSuiteRecordList& records);
void readCipherSuiteRecords(CipherSuiteRecordList& out, rdr::InStream& in);
// out becomes copies of the records that apply to suite, in input order.
void selectCipherSuiteRecords(CipherSuiteRecordList& out, const CipherSuiteRecordList& in,
                              int suite);

// The bytes that bind the negotiation into the first key confirmation: the
// versions in use, the client's offer, flag and records re-encoded, the
// versions sent, and the chosen suite. out wipes what it frees.
void buildNegotiationTranscript(plat::MBuf<unsigned char>& out, int major, int minor,
                                const U16List& offered, bool clientOrder,
                                const CipherSuiteRecordList& records, int sentMajor,
                                int sentMinor, int chosen);

}  // namespace rfb

#endif
