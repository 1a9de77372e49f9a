// One pointer per thread: the innermost timer manager, descriptor manager,
// translation index or locale setter of the calling thread, and the current
// thread record.

#ifndef LIB1_PLAT_THREADSLOT_H
#define LIB1_PLAT_THREADSLOT_H

#include <pthread.h>

#include <mutex>

namespace plat {

// Constant-initialised, and its key is made on first use and never deleted,
// so that a slot at namespace scope works from other units' static
// initialisers and destructors whatever their order.
template <class T>
class ThreadSlot {
public:
  constexpr ThreadSlot() {}
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  T* get() { return static_cast<T*>(pthread_getspecific(key())); }
  void set(T* value) { pthread_setspecific(key(), value); }

private:
  pthread_key_t key()
  {
    std::call_once(once, [this] { pthread_key_create(&key_, nullptr); });
    return key_;
  }

  std::once_flag once;
  pthread_key_t key_ = 0;
};

}  // namespace plat

#endif
