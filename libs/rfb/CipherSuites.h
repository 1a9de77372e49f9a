// The RFB 5 cipher suites: names, algorithm texts and the properties that
// follow from a suite number.
//
// The low byte of a number selects the protection (1 none, 2 AES-GCM-128,
// 3 AES-GCM-256, 4 AES-GCM-128 settling on integrity only); the high byte
// tells whether a pre-shared key takes part. Unknown numbers are named in
// one process-wide buffer that the next unknown lookup overwrites.

#ifndef LIBS_RFB_CIPHERSUITES_H
#define LIBS_RFB_CIPHERSUITES_H

namespace rfb {

struct CipherSuiteInfo {
  unsigned number;
  const char* name;
  const char* longName;
};

extern const CipherSuiteInfo cipherSuiteTable[7];

const char* cipherSuiteName(int suite);
const char* cipherSuiteLongName(int suite);
// The number of the first row whose short name equals name ignoring ASCII
// case; 0 when none does.
int cipherSuiteNum(const char* name);
int cipherSuiteKeyBits(int suite);
int cipherSuiteMacBits(int suite);
// The output size of the HMAC-SHA hash of the key schedule: 256 or 512.
int cipherSuiteHashBits(int suite);
bool cipherSuiteIsPsk(int suite);
// Whether the suite's negotiated state can move to another process.
bool cipherSuiteHandOverCapable(int suite);
// "[invalid]" for a level that the suite lacks, "[unknown]" for an unknown
// protection.
const char* cipherSuiteLevelName(int suite, int level);
// The translated description by key strength.
const char* cipherSuiteDescription(int suite);

}  // namespace rfb

#endif
