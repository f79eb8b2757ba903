// Bytes held through operator new, counted by this program's replacement of
// it. The module and the host runtime allocate through the same operator, so
// their allocations count too; malloc called directly does not.
#pragma once

#include <cstddef>
#include <cstdint>

namespace soak {

struct HeapCount {
  std::int64_t liveBytes;     // allocated and not yet freed
  std::uint64_t allocations;  // every operator new so far
};

HeapCount CurrentHeap();

}  // namespace soak
