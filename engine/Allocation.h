// The gate every raw allocation of the engine's storage passes (malloc, realloc and the large
// blocks of PodArray), so that a test can make any of them fail in turn, as it can make
// operator new fail. Without a gate every allocation is allowed.
//
// Thread safety: the gate is read on every thread that allocates; install or remove it while no
// engine call is under way.
#pragma once

#include <atomic>
#include <cstddef>

namespace qm {

// Returns false to make the allocation of `bytes` fail (as std::bad_alloc).
using TAllocationGate = bool (*)(std::size_t bytes);

inline std::atomic<TAllocationGate> gAllocationGate{nullptr};

// Installs `gate` (nullptr: none). For tests only.
inline void SetAllocationGateForTesting(TAllocationGate gate) {
    gAllocationGate.store(gate, std::memory_order_release);
}

// Whether the engine may take `bytes` from the system now.
inline bool AllocationAllowed(std::size_t bytes) {
    const TAllocationGate gate = gAllocationGate.load(std::memory_order_acquire);
    return gate == nullptr || gate(bytes);
}

}  // namespace qm
