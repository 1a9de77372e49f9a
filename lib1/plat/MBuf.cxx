#include "lib1/plat/MBuf.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "lib1/plat/Exception.h"
#include "lib1/plat/String.h"

namespace plat {

namespace {

// Small buffers never give back their array, and a modest shrink is not worth
// a copy: key material of varying size is reassigned in place.
bool mustReallocate(int length, int n)
{
  return n > length || (n < length - n && n >= 128);
}

void release(unsigned char* data, int length, bool wipe)
{
  if (!data)
    return;
  if (wipe)
    plat::wipe(data, length);
  delete[] data;
}

}  // namespace

MBuf<unsigned char>::~MBuf()
{
  release(data, length, wipe);
}

void MBuf<unsigned char>::assign(const MBuf& other, int minSize)
{
  int n = other.length;
  if (minSize > n)
    n = minSize;
  if (n < 0)
    n = 0;
  int copy = other.length > 0 ? other.length : 0;
  if (mustReallocate(length, n)) {
    unsigned char* fresh = n > 0 ? new unsigned char[n] : nullptr;
    // Copy before the old array goes: other may be this buffer.
    if (copy > 0)
      std::memcpy(fresh, other.data, copy);
    release(data, length, wipe);
    data = fresh;
  } else {
    if (wipe && n < length)
      plat::wipe(data + n, length - n);
    if (copy > 0 && other.data != data)
      std::memcpy(data, other.data, copy);
  }
  length = n;
}

void MBuf<unsigned char>::assignConcat(int len1, const void* p1, int len2, const void* p2,
                                       int len3, const void* p3, int len4, const void* p4)
{
  const int lens[4] = {len1, len2, len3, len4};
  const void* ptrs[4] = {p1, p2, p3, p4};
  // Only the ranges that are copied count: a negative length must not shrink
  // the buffer below what the other ranges write into it.
  int64_t total = 0;
  for (int len : lens) {
    if (len > 0)
      total += len;
  }
  PLAT_CHECK(total <= INT_MAX);
  int n = static_cast<int>(total);
  if (mustReallocate(length, n)) {
    release(data, length, wipe);
    // Empty, not dangling, should the allocation throw.
    data = nullptr;
    length = 0;
    if (n > 0)
      data = new unsigned char[n];
  } else if (wipe && n < length) {
    plat::wipe(data + n, length - n);
  }
  length = n;
  int at = 0;
  for (int i = 0; i < 4; i++) {
    if (lens[i] <= 0)
      continue;
    std::memcpy(data + at, ptrs[i], lens[i]);
    at += lens[i];
  }
}

void MBuf<unsigned char>::resize(int n)
{
  if (n < 0)
    n = 0;
  if (mustReallocate(length, n)) {
    unsigned char* fresh = n > 0 ? new unsigned char[n] : nullptr;
    int keep = n < length ? n : length;
    if (keep > 0)
      std::memcpy(fresh, data, keep);
    release(data, length, wipe);
    data = fresh;
  } else if (wipe && n < length) {
    plat::wipe(data + n, length - n);
  }
  length = n;
}

void MBuf<unsigned char>::clear()
{
  unsigned char* old = data;
  int oldLength = length;
  data = nullptr;
  length = 0;
  release(old, oldLength, wipe);
}

void MBuf<unsigned char>::swap(MBuf& other)
{
  std::swap(length, other.length);
  std::swap(data, other.data);
  std::swap(wipe, other.wipe);
}

}  // namespace plat
