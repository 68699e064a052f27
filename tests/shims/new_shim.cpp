// Replacements for every throwing form of operator new, preloaded into a
// test's child interpreter.
//
// Disarmed, they allocate as the library's own do. Armed with n, the n-th
// allocation after arming throws std::bad_alloc, once; the shim is then
// disarmed again. The test arms it through ctypes and afterwards asks whether
// it fired, which tells whether the code under test reached n allocations.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_left{0};  // allocations up to and including the failing one; 0 disarmed
std::atomic<bool> g_fired{false};

void* allocate(std::size_t size, std::size_t alignment) {
  if (g_left.load(std::memory_order_relaxed) > 0 && g_left.fetch_sub(1) == 1) {
    g_fired = true;
    throw std::bad_alloc();
  }
  if (size == 0) size = 1;
  void* p = alignment <= alignof(std::max_align_t)
                ? std::malloc(size)
                : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] void moxen_shim_fail_new_at(long n) {
  g_fired = false;
  g_left = n;
}

extern "C" [[gnu::visibility("default")]] int moxen_shim_new_fired() { return g_fired ? 1 : 0; }

// Whether the operator new that the process uses is this shim's: arms it at
// the next allocation and tries one (another preloaded library, such as a
// sanitizer's runtime, may come first).
extern "C" [[gnu::visibility("default")]] int moxen_shim_new_is_active() {
  moxen_shim_fail_new_at(1);
  int active = 0;
  try {
    int* volatile p = new int(0);  // volatile: the pair may not be elided
    delete p;
  } catch (const std::bad_alloc&) {
    active = 1;
  }
  moxen_shim_fail_new_at(0);
  return active;
}

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
