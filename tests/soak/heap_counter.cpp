/*
 * Every replaced form of operator new goes through Allocate and every form of delete through
 * Release, which add to and subtract from one shared pair of atomic counters. CurrentHeap reads
 * that pair, so callers compare two readings taken before and after the work they measure.
 */
#include "heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// The usable size is what malloc really set aside; reading it again at
// delete gives the same figure without a header of our own.
std::atomic<std::int64_t> gLiveBytes{0};
std::atomic<std::uint64_t> gAllocations{0};

void* Allocate(std::size_t size, std::size_t alignment) {
  // malloc(0) may return null, which the check below would take for exhausted memory and throw.
  if (size == 0) size = 1;
  void* memory = nullptr;
  // The plain forms pass 0 and so always come here; only over-aligned requests need
  // posix_memalign, whose memory free also accepts.
  if (alignment <= alignof(std::max_align_t)) {
    memory = std::malloc(size);
  } else if (posix_memalign(&memory, alignment, size) != 0) {
    // posix_memalign reports failure by its return value and need not leave the pointer null.
    memory = nullptr;
  }
  if (memory == nullptr) throw std::bad_alloc();
  gLiveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(memory)), std::memory_order_relaxed);
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return memory;
}

void Release(void* memory) noexcept {
  if (memory == nullptr) return;
  // The size must be read before free, while the block is still valid.
  gLiveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(memory)), std::memory_order_relaxed);
  std::free(memory);
}

}  // namespace

namespace soak {

// Two separate loads: if other threads allocate meanwhile, the figures may belong to slightly
// different moments.
HeapCount CurrentHeap() { return {gLiveBytes.load(), gAllocations.load()}; }

}  // namespace soak

void* operator new(std::size_t size) { return Allocate(size, 0); }
void* operator new[](std::size_t size) { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t align) {
  return Allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return Allocate(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // Allocate throws on failure, and an exception leaving a noexcept function would end the
  // process, so it becomes null here.
  try {
    return Allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* memory) noexcept { Release(memory); }
void operator delete[](void* memory) noexcept { Release(memory); }
// The size passed in is ignored, since Release subtracts the usable size that Allocate added.
void operator delete(void* memory, std::size_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { Release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { Release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Release(memory); }
