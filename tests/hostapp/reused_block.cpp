/*
 * Replaces the program's global operator new and delete with versions over malloc and free that
 * can recycle one chosen block. The plain and nothrow forms go through Allocate and Release, which
 * share one mutex-guarded record with the test's calls; the aligned forms bypass it. KeepWhenFreed
 * resets that record, so HandBackNext has to come after it.
 */
#include "reused_block.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// One block at a time: the one to keep, then the same one once freed.
struct Pending {
  const void* block = nullptr;  // to keep, not freed yet
  void* freed = nullptr;        // freed and kept
  std::size_t size = 0;         // 0 until HandBackNext: the size to give it to
  bool handedBack = false;
};

std::mutex& Lock() {
  // Built on first use, since operator new can run during another file's static initialisation.
  // Code holding it must not use new or delete: the mutex is not recursive.
  static std::mutex lock;
  return lock;
}

Pending& State() {
  static Pending pending;
  return pending;
}

void* Allocate(std::size_t size) {
  {
    const std::lock_guard<std::mutex> held(Lock());
    Pending& pending = State();
    // The test for 0 keeps a zero-byte request from matching before a size is set.
    if (pending.freed != nullptr && pending.size != 0 && size == pending.size) {
      void* block = pending.freed;
      // Clearing the record makes this happen once: after HandBackNext(8), the first new of 8
      // bytes gets the block and the second goes to malloc.
      pending = Pending{};
      pending.handedBack = true;
      return block;
    }
  }
  // malloc(0) may return null, which would be taken for exhausted memory.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void Release(void* memory) noexcept {
  if (memory == nullptr) return;
  {
    const std::lock_guard<std::mutex> held(Lock());
    Pending& pending = State();
    if (memory == pending.block) {
      // With this cleared, a later delete of the recycled block reaches free as usual.
      pending.block = nullptr;
      pending.freed = memory;
      return;
    }
  }
  std::free(memory);
}

// Over-aligned objects go their own way: the armed block is never one.
void* AllocateAligned(std::size_t size, std::size_t alignment) {
  void* memory = nullptr;
  if (posix_memalign(&memory, alignment, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
  return memory;
}

}  // namespace

namespace hostapp_test {

void KeepWhenFreed(const void* block) {
  const std::lock_guard<std::mutex> held(Lock());
  State() = Pending{block, nullptr, 0, false};
}

void HandBackNext(std::size_t size) {
  const std::lock_guard<std::mutex> held(Lock());
  // Not checked against the block's real size, so the caller must not name a larger one.
  State().size = size;
}

bool HandedBack() {
  const std::lock_guard<std::mutex> held(Lock());
  return State().handedBack;
}

}  // namespace hostapp_test

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, static_cast<std::size_t>(align));
}
void operator delete(void* memory) noexcept { Release(memory); }
void operator delete[](void* memory) noexcept { Release(memory); }
void operator delete(void* memory, std::size_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Release(memory); }
// Memory from posix_memalign is released with plain free.
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
