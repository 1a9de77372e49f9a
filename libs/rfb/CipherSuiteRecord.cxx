/*
 * Encodes and decodes the client's cipher-suite records, filters them by suite and builds the
 * negotiation transcript. Reading and writing follow the same order of name, data and suites. The
 * transcript reuses the record writer, so a change to the record form also changes the transcript
 * bytes.
 */
#include "libs/rfb/CipherSuiteRecord.h"

#include "lib1/plat/String.h"
#include "lib1/rdr/InStream.h"
#include "lib1/rdr/MemOutStream.h"
#include "lib1/rdr/OutStream.h"
#include "libs/rfb/TableForms.h"

namespace rfb {

CipherSuiteRecord::CipherSuiteRecord()
{
  name[0] = 0;
}

CipherSuiteRecord::CipherSuiteRecord(rdr::InStream& in)
{
  // Room for the longest name an 8-bit length can announce, 255 bytes, and a terminator. Reading
  // it whole keeps the stream aligned with the data even when name keeps only 31 bytes.
  char scratch[256];
  in.readString8Into(scratch);
  name[0] = 0;
  plat::strAppend(name, sizeof(name), scratch);
  detail::readData16(in, data);
  suites.read(in);
}

CipherSuiteRecord::CipherSuiteRecord(const CipherSuiteRecord& other) : suites(other.suites)
{
  plat::memCopy(name, other.name, sizeof(name));
  data.assign(other.data);
}

CipherSuiteRecord& CipherSuiteRecord::operator=(const CipherSuiteRecord& other)
{
  if (this != &other) {
    plat::memCopy(name, other.name, sizeof(name));
    data.assign(other.data);
    suites = other.suites;
  }
  return *this;
}

void CipherSuiteRecord::write(rdr::OutStream& out) const
{
  out.writeString8(name);
  detail::writeData16(out, data);
  suites.write(out);
}

void writeCipherSuiteRecords(rdr::OutStream& out, const CipherSuiteRecordList& records)
{
  detail::writeRecords(out, records);
}

void readCipherSuiteRecords(CipherSuiteRecordList& out, rdr::InStream& in)
{
  detail::readRecords(out, in);
}

// out is emptied before in is read, so the two must be different lists. No match leaves out empty.
void selectCipherSuiteRecords(CipherSuiteRecordList& out, const CipherSuiteRecordList& in,
                              int suite)
{
  out.clear();
  for (const CipherSuiteRecord& r : in) {
    if (r.suites.contains(suite))
      out.push_back(r);
  }
}

// Both versions take four bytes per number and the chosen suite two. Field order and widths must
// stay fixed, since the result is hashed into digests that the two ends compare.
void buildNegotiationTranscript(plat::MBuf<unsigned char>& out, int major, int minor,
                                const U16List& offered, bool clientOrder,
                                const CipherSuiteRecordList& records, int sentMajor,
                                int sentMinor, int chosen)
{
  rdr::MemOutStream mos;
  mos.writeU32(static_cast<uint32_t>(major));
  mos.writeU32(static_cast<uint32_t>(minor));
  offered.write(mos);
  mos.writeU8(clientOrder ? 1 : 0);
  writeCipherSuiteRecords(mos, records);
  mos.writeU32(static_cast<uint32_t>(sentMajor));
  mos.writeU32(static_cast<uint32_t>(sentMinor));
  mos.writeU16(static_cast<uint16_t>(chosen));
  // Set before the buffer is handed over, so that out already wipes when it takes the contents.
  out.wipe = true;
  mos.takeBuffer(&out);
}

}  // namespace rfb
