// Owned text and the C-string utilities that every module builds on.
//
// Text is UTF-8 in NUL-terminated byte arrays. Heap text is allocated with
// new[] and freed by its owner with delete[]; fixed-size buffers are filled
// with the bounded appends, which never overflow and never leave a partial
// UTF-8 character at the end.

#ifndef LIB1_PLAT_STRING_H
#define LIB1_PLAT_STRING_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace plat {

// Owned text: one pointer to a new[]-allocated, NUL-terminated text, or null
// for absent text (which is distinct from the empty text).
class String {
public:
  String() : buf(nullptr) {}
  String(const char* text);
  String(const String& other);
  String(String&& other) noexcept : buf(other.buf) { other.buf = nullptr; }
  ~String() { delete[] buf; }

  String& operator=(const char* text);
  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;

  // Takes ownership of a new[]-allocated text, freeing the one held before.
  void adopt(char* text);
  // Gives up ownership: the caller frees the returned text with delete[].
  char* release()
  {
    char* t = buf;
    buf = nullptr;
    return t;
  }

  const char* get() const { return buf; }
  bool isNull() const { return buf == nullptr; }

  bool operator==(const String& other) const;
  bool operator!=(const String& other) const { return !(*this == other); }
  // Byte-wise order with null first, as strCompare gives it.
  bool operator<(const String& other) const;

  char* buf;
};

// Lengths, copies and bounded appends.
int strLen(const char* s);
int strLenMax(const char* s, int max);
char* strDup(const char* s, int len = -1);
char* strNDup(const char* s, int max);
int strCopy(char* dst, const char* src, int dstSize);
void strAppend(char* dst, int dstSize, const char* src, int srcLen = -1);
void vstrAppendf(char* dst, int dstSize, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
void strAppendf(char* dst, int dstSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void strAppendFill(char* dst, int dstSize, int ch, int n);

// Formats into a fixed buffer that the caller has emptied; returns the buffer.
template <int N>
char* strAppendf(char (&buf)[N], const char* format, ...) __attribute__((format(printf, 2, 3)));

template <int N>
char* strAppendf(char (&buf)[N], const char* format, ...)
{
  va_list args;
  va_start(args, format);
  vstrAppendf(buf, N, format, args);
  va_end(args);
  return buf;
}

// Comparison and hashing.
int strCompare(const char* a, const char* b);
bool strStartsWith(const char* text, const char* prefix);
bool strEndsWith(const char* text, const char* suffix);
bool memEqualConstTime(const void* a, const void* b, size_t n);
uint64_t strHash(const char* s);

// In-place tokenisers over a writable text; each returns null at once when
// *cursor is null.
char* strSplit(char** cursor, int ch);
char* strSplitAny(char** cursor, const char* seps, char* found);
char* strSplitAt(char** cursor, const char* pattern);
char* strSplitLast(char** cursor, int ch);

// Checked integer parsing; errno is left as the caller had it.
bool strToInt(int* out, char** cursor, int base);
bool strToIntWhole(int* out, const char* text, int base);
bool strToUInt(unsigned* out, char** cursor, int base);
bool strToUIntWhole(unsigned* out, const char* text, int base);
int parseInt(char** cursor, int base);

// Edits of owned text; each returns the string it was given.
String& wipeAndReplace(String& s, char* value);
String& strTrimEnd(String& s);
String& strTrimStart(String& s);
String& strToUpper(String& s);
String& strToLower(String& s);
String& strInsertEvery(String& s, int ch, int n);

// Zeroing that the compiler may not remove; used on every buffer that held a
// secret before it is freed or reused.
void wipe(void* p, size_t n);
void memCopy(void* dst, const void* src, size_t n);

void addUnique(std::vector<String>& list, const char* s);

// A process-wide empty set, for operations that must return a set of flags
// and have none.
extern const std::set<String> emptyStringSet;

}  // namespace plat

#endif
