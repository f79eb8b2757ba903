// This test program's own operator new and delete, which can hand a freed
// block straight back: the way to put a new object at the address of one
// just destroyed, whatever the allocator underneath would do (AddressSanitizer
// holds freed memory back; glibc's release build hands it elsewhere).
#pragma once

#include <cstddef>

namespace hostapp_test {

// When the block at `block` is next freed, it is kept rather than returned,
// until HandBackNext gives it out.
void KeepWhenFreed(const void* block);

// The next allocation of exactly `size` bytes gets the kept block, once
// it has been freed. Arm it just before the allocation meant to get it:
// blocks of a pointer's size are asked for all the time.
void HandBackNext(std::size_t size);

// Whether the kept block has been handed back since.
bool HandedBack();

}  // namespace hostapp_test
