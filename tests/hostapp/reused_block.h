// This test program's own operator new and delete, which can hand a freed
// block straight back: the way to put a new object at the address of one
// just destroyed, whatever the allocator underneath would do (AddressSanitizer
// holds freed memory back; glibc's release build hands it elsewhere).
#pragma once

#include <cstddef>

namespace hostapp_test {

// When the block at `block` is next freed, it is kept rather than returned,
// and the next allocation of exactly `size` bytes after that gets it. Once.
void HandBackOnce(const void* block, std::size_t size);

// Whether the block armed by HandBackOnce has been handed back since.
bool HandedBack();

}  // namespace hostapp_test
