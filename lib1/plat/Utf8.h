// UTF-8 text under one strict rule: no overlong forms, no surrogates, nothing
// above U+10FFFF, no non-characters.
//
// Texts are given as a NUL-terminated string (end null) or as a range from
// start to end; in both forms a NUL byte ends the text.

#ifndef LIB1_PLAT_UTF8_H
#define LIB1_PLAT_UTF8_H

#include "lib1/plat/MBuf.h"

namespace plat {

// Decodes the character whose lead byte (0x80 or above) was already taken;
// maxLen counts the bytes available including the lead. -1 when invalid.
int utf8Decode(unsigned lead, char** cursor, int maxLen);
void utf8Encode(int value, char** cursor);
void utf8Prev(char** cursor, const char* begin);

bool isValidUtf8(const char* start, const char* end = nullptr);
char* utf8Sanitise(const char* start, const char* end = nullptr, int maxBytes = -1);
int utf8Width(const char* start, const char* end = nullptr);
char* utf8ToLatin1(const char* start, const char* end = nullptr, char** outEnd = nullptr);
char* latin1ToUtf8(const char* start, const char* end = nullptr, char** outEnd = nullptr);
int latin1ToUtf8Buf(int len, const char* latin1, MBuf<unsigned char>& out);
int utf8ToLatin1Buf(int len, const char* utf8, MBuf<unsigned char>& out);
void utf8AlignRange(const char* text, int* start, int* len);
// The escaped copy of a log line.
char* utf8Escape(const char* text, int escape);

// Whether BadUtf8 is to be a fatal assertion (the hidden parameter
// _BadUtf8Assert).
bool badUtf8Asserts();

}  // namespace plat

#endif
