// Byte buffers that can wipe what they free.
//
// Keys, nonces and passwords live in buffers with the wipe flag set: every
// byte such a buffer frees or drops is zeroed first.

#ifndef LIB1_PLAT_MBUF_H
#define LIB1_PLAT_MBUF_H

namespace plat {

template <class T>
class MBuf;

template <>
class MBuf<unsigned char> {
public:
  explicit MBuf(bool wipe = true) : length(0), data(nullptr), wipe(wipe) {}
  ~MBuf();
  MBuf(const MBuf&) = delete;
  MBuf& operator=(const MBuf&) = delete;
  // Takes other's bytes and flag, leaving it empty: a function can hand a
  // secret back by value without a copy that would need wiping.
  MBuf(MBuf&& other) noexcept : length(other.length), data(other.data), wipe(other.wipe)
  {
    other.length = 0;
    other.data = nullptr;
  }

  // The buffer gets max(other.length, minSize, 0) bytes, the first
  // other.length of them a copy of other's.
  void assign(const MBuf& other, int minSize = 0);
  // The buffer gets the four ranges one after another; no range may lie in
  // the buffer's own storage.
  void assignConcat(int len1, const void* p1, int len2 = 0, const void* p2 = nullptr,
                    int len3 = 0, const void* p3 = nullptr, int len4 = 0,
                    const void* p4 = nullptr);
  // Sets a new length under the reallocation rule; bytes beyond what was
  // kept are not initialised.
  void resize(int n);
  // Releases the bytes (wiped first when the flag is set).
  void clear();
  // Exchanges all three fields.
  void swap(MBuf& other);

  int length;
  unsigned char* data;
  bool wipe;
};

}  // namespace plat

#endif
