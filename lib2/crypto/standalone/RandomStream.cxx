#include "lib2/crypto/standalone/RandomStream.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib1/os/unix/RandomSource.h"
#include "lib1/plat/Exception.h"
#include "lib1/plat/Mutex.h"
#include "lib1/plat/String.h"
#include "lib2/crypto/standalone/HmacSha.h"

namespace crypto {

namespace {

struct Generator {
  pthread_mutex_t lock;
  unsigned char V[32];
  unsigned char K[32];
  // Counted as SP 800-90A counts it; the generator is never reseeded, so
  // nothing compares it with an interval.
  int reseedCounter;
};

Generator generator;
std::atomic<bool> instantiated(false);
// Guards the one-time instantiation; independent of the generator's lock,
// which does not exist yet while it runs. A failed instantiation leaves the
// flag clear, so the next use tries again.
std::mutex instantiation;

// out = HMAC-SHA-256 under the current K of the concatenated pieces.
void hmac(unsigned char* out, const unsigned char* msg, int len)
{
  HmacSha h(256, sizeof(generator.K), reinterpret_cast<const char*>(generator.K));
  h.update(len, reinterpret_cast<const char*>(msg));
  h.final(out, 32);
}

// The HMAC_DRBG update function with the provided data (none: one round).
void update(const unsigned char* data, int len)
{
  unsigned char msg[32 + 1 + 32];
  for (int round = 0; round < (data ? 2 : 1); round++) {
    std::memcpy(msg, generator.V, 32);
    msg[32] = static_cast<unsigned char>(round);
    if (data)
      std::memcpy(msg + 33, data, len);
    hmac(generator.K, msg, 33 + (data ? len : 0));
    hmac(generator.V, generator.V, 32);
  }
  plat::wipe(msg, sizeof(msg));
}

void destroyLock()
{
  pthread_mutex_destroy(&generator.lock);
}

void instantiate()
{
  if (instantiated.load(std::memory_order_acquire))
    return;
  std::lock_guard<std::mutex> guard(instantiation);
  if (instantiated.load(std::memory_order_relaxed))
    return;
  pthread_mutex_init(&generator.lock, plat::recursiveMutexAttr());
  std::memset(generator.V, 0x01, sizeof(generator.V));
  std::memset(generator.K, 0x00, sizeof(generator.K));
  unsigned char seed[32];
  try {
    os::RandomSource::fill(seed, sizeof(seed));
  } catch (...) {
    pthread_mutex_destroy(&generator.lock);
    throw;
  }
  update(seed, sizeof(seed));
  plat::wipe(seed, sizeof(seed));
  generator.reseedCounter = 1;
  std::atexit(destroyLock);
  instantiated.store(true, std::memory_order_release);
}

// One generate step without additional input: 16 bytes into out.
void generate(unsigned char* out)
{
  hmac(generator.V, generator.V, 32);
  std::memcpy(out, generator.V, 16);
  update(nullptr, 0);
  generator.reseedCounter++;
}

}  // namespace

RandomStream::RandomStream() : mutex(nullptr)
{
  instantiate();
  mutex = &generator.lock;
  pthread_mutex_lock(mutex);
  rewindable = false;
  ptr = end = checkpointPtr = block;
  try {
    overrun(1);
  } catch (...) {
    pthread_mutex_unlock(mutex);
    throw;
  }
}

RandomStream::~RandomStream()
{
  pthread_mutex_unlock(mutex);
}

bool RandomStream::overrun(int itemSize)
{
  if (itemSize > static_cast<int>(sizeof(block)))
    throw plat::Exception("item size too large");
  instantiate();
  ptr = end = checkpointPtr = block;
  generate(block);
  end = block + sizeof(block);
  return true;
}

void RandomStream::fill(void* out, size_t n)
{
  unsigned char* dst = static_cast<unsigned char*>(out);
  while (n > 0) {
    if (ptr == end)
      check(true, 1);
    size_t chunk = static_cast<size_t>(end - ptr);
    if (chunk > n)
      chunk = n;
    std::memcpy(dst, ptr, chunk);
    ptr += chunk;
    dst += chunk;
    n -= chunk;
  }
}

int randomCallback(void* ctx, unsigned char* out, size_t len)
{
  if (ctx) {
    static_cast<RandomStream*>(ctx)->fill(out, len);
  } else {
    RandomStream rs;
    rs.fill(out, len);
  }
  return 0;
}

}  // namespace crypto
