#pragma once

#include "TQMemory.h"

#include <cstdint>

// Allocation for the containers, the string map and the builders. The counted
// allocator prints its out-of-memory line and returns null; these structures
// cannot go on without the block, so a null result becomes a native error
// ("Out of memory") at the caller's location instead of a write through null.
// Nothing is linked or changed before the allocation succeeds.
void* TQContainer_alloc(const char* file, int line, uint64_t size);

#define TQ_CONTAINER_ALLOC(size) TQContainer_alloc(__FILE__, __LINE__, (size))
